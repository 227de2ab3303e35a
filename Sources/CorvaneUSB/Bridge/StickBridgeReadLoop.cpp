// The stick bridge's read loop: one read outstanding at a time, each report turned into key events,
// gamepad states and observer items, the retries of passing failures, and the teardown of a claim.
#include "StickBridge.h"

#include <algorithm>
#include <span>
#include <utility>

#include "LogLine.h"
#include "StickBridgeSession.h"

namespace corvane {

void StickBridge::enqueueRead(const std::shared_ptr<Session>& session)
{
    if (!session->alive) return;
    // The outstanding read holds the session through the session's own field, so that its completion
    // captures a plain pointer, which std::function keeps without allocating. The completion runs once
    // (a host's promise) and takes that hold back; it reaches the bridge weakly, through the session.
    session->outstandingRead = session;
    UsbResult<void> queued = session->inPipe->enqueue(
        std::span<std::uint8_t>(session->buffer), [raw = session.get()](UsbStatus status, std::size_t count) {
            const std::shared_ptr<Session> held = std::move(raw->outstandingRead);
            if (auto bridge = held->bridge.lock()) bridge->readCompleted(held, status, count);
        });
    if (!queued) {
        session->outstandingRead.reset();
        teardown("enqueue failed: " + queued.error().description);
    }
}

void StickBridge::readCompleted(const std::shared_ptr<Session>& session, UsbStatus status, std::size_t count)
{
    if (!session->alive) return;
    if (status == UsbErrorCode::success) {
        // The report's arrival, for the latency of its presses in the page: taken first, on this thread.
        const Arrival arrival = std::chrono::steady_clock::now();
        session->transientStreak = 0;
        handle(*session, count, arrival);
        enqueueRead(session);
    } else if (isTransientReadCode(status)) {
        if (++session->transientStreak <= transientLimit)
            enqueueRead(session);
        else
            teardown(LogLine::format("read stalled 0x%08x", LogLine::hex(status)));
    } else {
        teardown(LogLine::format("read error 0x%08x", LogLine::hex(status)));
    }
}

void StickBridge::handle(Session& session, std::size_t count, Arrival arrival)
{
    ++packets_;
    // The buffer is not written again before the next read is queued, so a view of it serves as the
    // report's bytes.
    const std::span<const std::uint8_t> bytes(session.buffer.data(), std::min(count, session.buffer.size()));
    const std::optional<InputReport> report = InputReport::decode(bytes);
    if (!report) return;
    const ControlSet held = session.state.pressed(*report);
    // A shortcut's presses reach neither the keys nor the gamepad.
    ControlSet pressed = held;
    std::optional<StickShortcut> shortcut;
    InputReport played = *report;
    if (keyMap_.shortcuts()) {
        const ShortcutChord::Result chord = session.shortcuts.filter(held, queue_.waiter().now());
        shortcut = chord.shortcut;
        pressed = chord.pass;
        const std::uint32_t swallowed = held.bits() & ~chord.pass.bits();
        played.buttons = ControlSet::fromBits(played.buttons.bits() & ~swallowed);
    }
    const KeySet wanted = keyMap_.sendsKeys() ? session.state.wantedFor(pressed, keyMap_) : KeySet {};
    // The gamepad's state goes first, so the report's panel lines can name its buttons.
    if (keyMap_.isGamepad()) {
        GamepadState state = session.gamepad.update(played, keyMap_.opposites());
        state.productID = session.productID;
        postGamepad(state);
    }
    if (wanted != session.keys.held()) lastInput_ = queue_.waiter().now();
    if (observers_.report) {
        const std::uint8_t b4 = bytes.size() > 4 ? bytes[4] : 0;
        const std::uint8_t b5 = bytes.size() > 5 ? bytes[5] : 0;
        observerQueue_.post([weak = weak_from_this(), packets = packets_, b4, b5, wanted] {
            if (auto self = weak.lock()) self->observers_.report(packets, b4, b5, wanted);
        });
    }
    if (observers_.controls) {
        observerQueue_.post([weak = weak_from_this(), held] {
            if (auto self = weak.lock()) self->observers_.controls(held);
        });
    }
    const bool gate = focusGate_();
    for (const KeyEvent& event : session.keys.apply(wanted, gate))
        emit_(event.key, event.down, arrival);
    if (shortcut && observers_.shortcut) {
        observerQueue_.post([weak = weak_from_this(), run = *shortcut] {
            if (auto self = weak.lock()) self->observers_.shortcut(run);
        });
    }
}

void StickBridge::teardown(const std::string& reason)
{
    if (!session_) return;
    std::shared_ptr<Session> session = std::move(session_);
    session->alive = false;
    const Arrival now = std::chrono::steady_clock::now();
    for (const KeyEvent& event : session->keys.releaseAll())
        emit_(event.key, event.down, now);
    if (keyMap_.isGamepad()) postGamepad(std::nullopt);
    // Nothing is held on a stick that is gone.
    if (observers_.controls) {
        observerQueue_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->observers_.controls(ControlSet {});
        });
    }
    session->interface->destroy();
    session->device->destroy();
    say("stick released: " + reason);
    setStatus(StickStatus::searching());
    scheduleRescan(teardownRescanDelay);
}

} // namespace corvane
