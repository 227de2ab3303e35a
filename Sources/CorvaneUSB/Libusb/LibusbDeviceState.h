// One opened libusb device and its transfers: the state machine that submits, cancels and completes
// them, holds back those of a device that vanished, and closes the device once none is in flight.
// Private to the libusb side.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "LibusbCore.h"

namespace corvane {

struct LibusbHost::Core::Transfer {
    libusb_transfer* raw = nullptr;
    TransferCompletion completion;
    std::shared_ptr<Core> core;
    std::weak_ptr<DeviceState> device;
    std::atomic<bool> finished {false}; // libusb has called back
};

// Queue only.
struct LibusbHost::Core::DeviceState : std::enable_shared_from_this<LibusbHost::Core::DeviceState> {
    std::shared_ptr<Core> core;
    DeviceRef device;
    libusb_device_handle* handle = nullptr;
    InterestHandler interest;
    bool claimed = false;
    bool terminated = false; // the terminated message went out
    bool releaseWanted = false;
    bool closeWanted = false;
    bool closed = false;
    std::map<Transfer*, std::unique_ptr<Transfer>> inFlight;
    std::vector<TransferCompletion> held; // failed because the device vanished; answered at destroy

    ~DeviceState() { forceClose(); }

    void deliverTerminated();
    // The device vanished under a transfer: hold it back until destroy, as a host whose device
    // went away does, and say once that the device is gone.
    void hold(TransferCompletion completion);
    void cancelAll();
    void answerHeld();
    void destroyInterface();
    void destroy();
    // Releases and closes once no transfer is in flight, from the queue, never inside a callback.
    void finishIfIdle();
    // Cancellations that never came back: close anyway and answer those transfers here.
    void finishNow();
    // Closes at once. libusb forgets the transfers still in flight at libusb_close, so they are freed
    // here without their callbacks.
    void forceClose();
    void transferFinished(Transfer* key, libusb_transfer_status status, int length);
    static void LIBUSB_CALL transferCallback(libusb_transfer* raw);
    UsbResult<void> submit(std::uint8_t endpoint, std::uint8_t type, std::span<std::uint8_t> buffer,
        TransferCompletion completion);
};

} // namespace corvane
