// A serial-queue waiter that keeps virtual time, so delayed work (rescans, the claim's pauses) runs at
// once in tests and fast replays, in the order and at the moments it would have run in real time.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "SerialQueue.h"

namespace corvane {

class VirtualClock final : public SerialQueue::Waiter {
public:
    using Clock = SerialQueue::Clock;

    Clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // When the queue runs its own thread: an idle queue jumps straight to its next deadline.
    void waitUntil(std::optional<Clock::time_point> deadline) override
    {
        std::unique_lock lock(mutex_);
        if (deadline) {
            now_ = std::max(now_, *deadline);
            woken_ = false;
            return;
        }
        condition_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        condition_.notify_all();
    }

    void pause(Clock::duration duration) override { advance(duration); }

    void advance(Clock::duration duration)
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
    }

    void advanceTo(Clock::time_point time)
    {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, time);
    }

    // Drives a queue run by hand through a stretch of virtual time: every item runs at its due time,
    // in order, items they post included. Returns how many ran.
    std::size_t runFor(SerialQueue& queue, Clock::duration duration)
    {
        const Clock::time_point target = now() + duration;
        std::size_t ran = queue.runDue();
        for (;;) {
            const auto next = queue.nextDeadline();
            if (!next || *next > target) break;
            advanceTo(*next);
            ran += queue.runDue();
        }
        advanceTo(target);
        return ran + queue.runDue();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    Clock::time_point now_ {};
    bool woken_ = false;
};

} // namespace corvane
