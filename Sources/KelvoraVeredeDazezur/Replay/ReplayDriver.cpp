// Each command takes effect at its delay after the previous one took effect; a report or failure that
// finds no read outstanding waits for the next read, so none is dropped.
#include "ReplayDriver.h"

namespace kelvora {

using corvane::SimulatedHost;
using Kind = ReplayCommand::Kind;

std::shared_ptr<ReplayDriver> ReplayDriver::make(
    SimulatedHost& host, NextCommand next, std::function<void()> quit)
{
    return std::make_shared<ReplayDriver>(host, std::move(next), std::move(quit));
}

ReplayDriver::NextCommand ReplayDriver::commandsOf(ReplayScript script)
{
    return [script = std::move(script), index = std::size_t {0}]() mutable -> std::optional<ReplayCommand> {
        if (index >= script.commands().size()) return std::nullopt;
        return script.commands()[index++];
    };
}

ReplayDriver::ReplayDriver(SimulatedHost& host, NextCommand next, std::function<void()> quit)
    : host_(host)
    , next_(std::move(next))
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
    auto command = next_();
    if (!command) return;
    current_ = std::move(*command);
    host_.queue().postAfter(std::chrono::milliseconds(current_.delayMs), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->run();
    });
}

void ReplayDriver::run()
{
    switch (current_.kind) {
    case Kind::report:
        host_.sendReport(stick_, current_.bytes);
        return waitForRead();
    case Kind::fail:
        host_.sendReadFailure(stick_, current_.code);
        return waitForRead();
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

void ReplayDriver::waitForRead()
{
    // Taken by a read: the next delay counts from now.
    if (host_.queuedInbound(stick_) == 0) return scheduleNext();
    host_.queue().postAfter(readPoll, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->waitForRead();
    });
}

} // namespace kelvora
