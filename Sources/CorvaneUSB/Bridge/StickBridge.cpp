// The stick bridge's life and discovery: construction, start, the device search and its rescans, key
// map changes and what goes to the observers. The claim and the read loop have files of their own.
#include "StickBridge.h"

#include <utility>

#include "LogLine.h"
#include "Registry.h"
#include "StickBridgeSession.h"

namespace corvane {

std::shared_ptr<StickBridge> StickBridge::make(LogHook log, FocusGate focusGate, EmitHook emit, UsbHost& host,
    MainQueue& observerQueue, Observers observers)
{
    TimedEmitHook timed;
    if (emit) timed = [emit = std::move(emit)](ArcadeKey key, bool down, Arrival) { emit(key, down); };
    return make(
        std::move(log), std::move(focusGate), std::move(timed), host, observerQueue, std::move(observers));
}

std::shared_ptr<StickBridge> StickBridge::make(LogHook log, FocusGate focusGate, TimedEmitHook emit,
    UsbHost& host, MainQueue& observerQueue, Observers observers)
{
    return std::make_shared<StickBridge>(Passkey {}, std::move(log), std::move(focusGate), std::move(emit),
        host, observerQueue, std::move(observers));
}

StickBridge::StickBridge(Passkey, LogHook log, FocusGate focusGate, TimedEmitHook emit, UsbHost& host,
    MainQueue& observerQueue, Observers observers)
    : log_(std::move(log))
    , focusGate_(std::move(focusGate))
    , emit_(std::move(emit))
    , host_(host)
    , queue_(host.queue())
    , observerQueue_(observerQueue)
    , observers_(std::move(observers))
{
}

StickBridge::~StickBridge()
{
    // A claim still held is given back quietly, on the queue where the device lives: its outstanding
    // read then completes as aborted, finds the bridge gone, and lets go of the session.
    if (!session_) return;
    session_->alive = false;
    queue_.post([session = std::move(session_)] {
        session->interface->destroy();
        session->device->destroy();
    });
}

void StickBridge::start()
{
    if (started_.exchange(true)) return;
    queue_.post([self = shared_from_this()] { self->arm(); });
}

// Discovery

void StickBridge::arm()
{
    if (UsbResult<void> started = host_.startNotifications(); !started) {
        setStatus(
            StickStatus::error("USB notifications could not be started: " + started.error().description));
        return;
    }
    UsbResult<ServiceList> attached
        = host_.addArrivalNotification([weak = weak_from_this()](ServiceList arrivals) {
              if (auto self = weak.lock()) self->drain(arrivals);
          });
    if (!attached) {
        setStatus(StickStatus::error(
            LogLine::format("matching notification failed (0x%08x)", LogLine::hex(attached.error().code))));
        return;
    }
    drain(attached.value());
}

void StickBridge::drain(const ServiceList& entries)
{
    for (const std::shared_ptr<UsbService>& entry : entries) {
        if (!entry) continue;
        const std::int64_t vendor = Registry::vendorID(*entry);
        const std::int64_t product = Registry::productID(*entry);
        const std::int64_t deviceClass = Registry::deviceClass(*entry);
        say(LogLine::format("usb: %04x:%04x class %lld — ", LogLine::hex(vendor), LogLine::hex(product),
                static_cast<long long>(deviceClass))
            + Registry::productName(*entry));
        if (vendor != StickID::vendorID || session_) continue;
        if (deviceClass == StickID::deviceClassVendorSpecific) {
            open(entry);
        } else {
            say(LogLine::format("skipping 2DC8 device of class %lld", static_cast<long long>(deviceClass))
                + " (not the Xbox stick — the 2.4G dongle cannot be used with Kelvora Arcade)");
        }
    }
}

void StickBridge::scheduleRescan(Clock::duration delay)
{
    // Every failed claim asks for a rescan, and every rescan walks all devices: without merging, two
    // sticks that keep failing would double the pending rescans at every round.
    const Clock::time_point due = queue_.waiter().now() + delay;
    if (rescanDue_ && *rescanDue_ <= due) return;
    rescanDue_ = due;
    const std::uint64_t generation = ++rescanGeneration_;
    queue_.postAfter(delay, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->rescan(generation);
    });
}

void StickBridge::rescan(std::uint64_t generation)
{
    if (generation != rescanGeneration_) return; // replaced by an earlier one
    rescanDue_.reset();
    if (session_) return;
    UsbResult<ServiceList> attached = host_.attachedDevices();
    if (attached) drain(attached.value());
}

// Key maps

void StickBridge::setKeyMap(const KeyMap& map, std::function<void()> applied)
{
    queue_.post([weak = weak_from_this(), map, applied = std::move(applied)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->changeKeyMap(map);
        if (applied) self->observerQueue_.post(std::move(applied));
    });
}

void StickBridge::changeKeyMap(const KeyMap& map)
{
    if (map == keyMap_) return;
    const bool wasGamepad = keyMap_.isGamepad();
    keyMap_ = map;
    if (!session_) return;
    const Arrival now = std::chrono::steady_clock::now();
    for (const KeyEvent& event : session_->keys.releaseAll())
        emit_(event.key, event.down, now);
    // The gamepad comes or goes with the map, from rest: its next state follows the next report.
    if (wasGamepad != map.isGamepad()) {
        session_->gamepad = StickGamepad();
        postGamepad(map.isGamepad()
                ? std::optional<GamepadState>(GamepadState {.productID = session_->productID})
                : std::nullopt);
    }
}

// Observers

void StickBridge::postGamepad(const std::optional<GamepadState>& state)
{
    if (!observers_.gamepad) return;
    observerQueue_.post([weak = weak_from_this(), state] {
        if (auto self = weak.lock()) self->observers_.gamepad(state);
    });
}

void StickBridge::setStatus(StickStatus status)
{
    if (status == status_) return;
    status_ = std::move(status);
    observerQueue_.post([self = shared_from_this(), value = status_] {
        if (self->observers_.status) self->observers_.status(value);
    });
}

} // namespace corvane
