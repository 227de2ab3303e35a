// Each command takes effect at its delay after the previous one took effect; a report or failure that
// finds no read outstanding waits for the next read, so none is dropped.
#include "ReplayDriver.h"

namespace kelvora {

using corvane::SimulatedHost;
using Kind = ReplayCommand::Kind;

std::shared_ptr<ReplayDriver> ReplayDriver::make(
    SimulatedHost& host, ReplayScript script, std::function<void()> quit)
{
    return std::make_shared<ReplayDriver>(host, std::move(script), std::move(quit));
}

ReplayDriver::ReplayDriver(SimulatedHost& host, ReplayScript script, std::function<void()> quit)
    : host_(host)
    , script_(std::move(script))
    , quit_(std::move(quit))
{
}

void ReplayDriver::attachStick()
{
    stick_ = host_.plug(SimulatedHost::arcadeStick());
    attached_ = true;
}

void ReplayDriver::begin()
{
    host_.queue().post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->begun_) return;
        self->begun_ = true;
        self->scheduleNext();
    });
}

void ReplayDriver::scheduleNext()
{
    if (next_ >= script_.commands().size()) return;
    const std::size_t index = next_++;
    const auto delay = std::chrono::milliseconds(script_.commands()[index].delayMs);
    host_.queue().postAfter(delay, [weak = weak_from_this(), index] {
        if (auto self = weak.lock()) self->run(index);
    });
}

void ReplayDriver::run(std::size_t index)
{
    const ReplayCommand& command = script_.commands()[index];
    switch (command.kind) {
    case Kind::report:
        host_.sendReport(stick_, command.bytes);
        return waitForRead(index);
    case Kind::fail:
        host_.sendReadFailure(stick_, command.code);
        return waitForRead(index);
    case Kind::unplug:
        if (attached_) host_.unplug(stick_);
        attached_ = false;
        break;
    case Kind::plug:
        if (!attached_) stick_ = host_.replug(stick_);
        attached_ = true;
        break;
    case Kind::quit:
        if (quit_) quit_();
        return; // nothing after quit runs
    }
    scheduleNext();
}

void ReplayDriver::waitForRead(std::size_t index)
{
    // Taken by a read: the next delay counts from now.
    if (host_.queuedInbound(stick_) == 0) return scheduleNext();
    host_.queue().postAfter(readPoll, [weak = weak_from_this(), index] {
        if (auto self = weak.lock()) self->waitForRead(index);
    });
}

} // namespace kelvora
