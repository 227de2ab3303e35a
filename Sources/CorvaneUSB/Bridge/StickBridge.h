// The one object through which the application reaches the arcade stick: discovery, the exclusive
// claim and power-on, the report read loop and teardown, all on the USB host's serial queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <CorvaneCore/GIP.h>

#include "StickStatus.h"
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/UsbHost.h>

namespace corvane {

class StickBridge : public std::enable_shared_from_this<StickBridge> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Clock = SerialQueue::Clock;
    // Hooks, called on the bridge's queue, synchronously.
    using LogHook = std::function<void(const std::string& message)>;
    using FocusGate = std::function<bool()>;
    using EmitHook = std::function<void(ArcadeKey key, bool down)>;
    // The same with when the report that brought the event arrived on the bridge's queue, read on
    // std::chrono::steady_clock (CLOCK_MONOTONIC here) as the read completed; for a key the bridge
    // releases itself (the claim ends, the key map changes), when it does.
    using Arrival = std::chrono::steady_clock::time_point;
    using TimedEmitHook = std::function<void(ArcadeKey key, bool down, Arrival arrival)>;
    // The observers' signatures; when and where each runs is told at Observers.
    using StatusObserver = std::function<void(const StickStatus& status)>;
    using ReportObserver
        = std::function<void(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, KeySet keys)>;
    using ControlsObserver = std::function<void(ControlSet controls)>;
    using GamepadObserver = std::function<void(const std::optional<GamepadState>& state)>;
    using ShortcutObserver = std::function<void(StickShortcut shortcut)>;

    // What the bridge tells as it goes, given once at construction; any may stay empty. Each runs on
    // the observers' queue given to make() (in the application a serial queue: the bridge's own; in a
    // test, the main thread), one item at a time, in the order the bridge posted them.
    struct Observers {
        // On the observers' queue: each change of status, with the value of that change.
        StatusObserver status;
        // On the observers' queue, per report: the reads so far, bytes 4 and 5, and the keys wanted.
        ReportObserver report;
        // On the observers' queue, per report: the stick controls pressed, before the opposites rule;
        // an empty set when the claim ends.
        ControlsObserver controls;
        // On the observers' queue, under a map that makes the stick a gamepad: its state at the claim
        // (at rest) and after each report, and nothing when it goes away (the claim ended, or a map
        // without a gamepad took over).
        GamepadObserver gamepad;
        // On the observers' queue: a shortcut run on the stick (View and Menu held, then a third
        // control), under a map with shortcuts on; posted behind the key events that release the
        // shortcut's keys in the page.
        ShortcutObserver shortcut;
    };

    static constexpr int claimTries = 30; // looks for interface 0 after configuring
    static constexpr std::chrono::microseconds claimPause {100000}; // before each look
    static constexpr int configurationValue = 1;
    static constexpr int interfaceNumber = 0;
    static constexpr std::size_t minReadBuffer = 64;
    static constexpr std::chrono::milliseconds claimRetryDelay {5000};
    static constexpr std::chrono::milliseconds teardownRescanDelay {2000};
    static constexpr std::int64_t transientLimit = 2000; // consecutive transient read failures retried

    static constexpr bool isTransientReadCode(UsbStatus code)
    {
        return code == UsbErrorCode::notResponding || code == UsbErrorCode::aborted;
    }

    // The host (and its queue) and the observers' queue must outlive the bridge.
    static std::shared_ptr<StickBridge> make(LogHook log, FocusGate focusGate, EmitHook emit, UsbHost& host,
        MainQueue& observerQueue, Observers observers = {});
    static std::shared_ptr<StickBridge> make(LogHook log, FocusGate focusGate, TimedEmitHook emit,
        UsbHost& host, MainQueue& observerQueue, Observers observers = {});
    StickBridge(Passkey, LogHook log, FocusGate focusGate, TimedEmitHook emit, UsbHost& host,
        MainQueue& observerQueue, Observers observers);
    ~StickBridge();
    StickBridge(const StickBridge&) = delete;
    StickBridge& operator=(const StickBridge&) = delete;

    // Begins discovery on the bridge's queue and returns at once. Any thread; once.
    void start();

    // Any thread. From the next report on, keys follow `map`; the keys held under the old map are
    // released first, so none stays down in the page. The map it has already changes nothing.
    // `applied` then runs on the observers' queue, behind every event and gamepad state of the old map.
    void setKeyMap(const KeyMap& map, std::function<void()> applied = {});

    // Read on the bridge's queue.
    std::int64_t packets() const { return packets_; } // reads handled since the current claim
    std::optional<Clock::time_point> lastInput() const { return lastInput_; } // last change of wanted keys

private:
    struct Session;
    struct Claim;

    void arm();
    void drain(const ServiceList& entries);
    void scheduleRescan(Clock::duration delay);
    void rescan(std::uint64_t generation);
    void open(const std::shared_ptr<UsbService>& entry);
    // A failure's description is its message, whether the host's or the claim's own.
    UsbResult<void> setUp(UsbService& service, UsbDevice& device, Claim& claim);
    void openFailed(const std::string& label, const UsbError& error);
    void setupFailed(const std::string& description, std::unique_ptr<UsbDevice> device);
    InterestHandler interestHandler(std::uint64_t claimNumber);
    void unplugged(std::uint64_t claimNumber);
    void powerOnCompleted(UsbStatus status, std::size_t count);
    void enqueueRead(const std::shared_ptr<Session>& session);
    void readCompleted(const std::shared_ptr<Session>& session, UsbStatus status, std::size_t count);
    void handle(Session& session, std::size_t count, Arrival arrival);
    void teardown(const std::string& reason);
    void setStatus(StickStatus status);
    void changeKeyMap(const KeyMap& map);
    void postGamepad(const std::optional<GamepadState>& state);
    void say(const std::string& message) { log_(message); }

    const LogHook log_;
    const FocusGate focusGate_;
    const TimedEmitHook emit_;
    UsbHost& host_;
    SerialQueue& queue_;
    MainQueue& observerQueue_;
    const Observers observers_;

    std::int64_t packets_ = 0;
    KeyMap keyMap_ = KeyMap::standard(); // on the bridge's queue
    std::optional<Clock::time_point> lastInput_;
    std::atomic<bool> started_ {false};
    std::shared_ptr<Session> session_;
    StickStatus status_ = StickStatus::searching();
    std::uint64_t claimCount_ = 0;
    // At most one rescan is pending: the earliest one asked for.
    std::optional<Clock::time_point> rescanDue_;
    std::uint64_t rescanGeneration_ = 0;
};

} // namespace corvane
