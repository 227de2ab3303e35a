// The bridge's own records of a claim: what it has opened so far, and the session it becomes. Private
// to the bridge's files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <CorvaneCore/GIP.h>

#include "StickBridge.h"

namespace corvane {

struct StickBridge::Session {
    std::weak_ptr<StickBridge> bridge; // the read completion reaches the bridge through this, weakly
    std::uint64_t claimNumber = 0; // which device's interest messages concern this session
    std::shared_ptr<UsbService> service;
    std::unique_ptr<UsbDevice> device;
    std::unique_ptr<UsbInterface> interface;
    std::unique_ptr<UsbPipe> inPipe;
    std::unique_ptr<UsbPipe> outPipe;
    std::vector<std::uint8_t> buffer; // reused by every read; outlives the outstanding one
    StickState state;
    KeyState keys;
    StickGamepad gamepad;
    ShortcutChord shortcuts;
    std::uint16_t productID = 0;
    bool alive = true;
    std::int64_t transientStreak = 0;
    std::shared_ptr<Session> outstandingRead; // set while a read is queued; see enqueueRead
};

// What the claim has opened so far, before it becomes a session.
struct StickBridge::Claim {
    std::unique_ptr<UsbInterface> interface;
    std::unique_ptr<UsbPipe> inPipe;
    std::unique_ptr<UsbPipe> outPipe;
    std::uint8_t inAddress = 0;
    std::uint8_t outAddress = 0;
    std::vector<std::uint8_t> buffer;
};

} // namespace corvane
