// The main thread's queue, as the bridge and the page scripting see it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class MainQueue {
public:
    using Work = std::function<void()>;
    virtual ~MainQueue() = default;
    // Any thread. The work runs later on the main thread; items run one at a time, in posting order.
    virtual void post(Work work) = 0;
};

// A main queue that its owner drains by hand: tests, and benchmarks that play the main thread.
class ManualMainQueue final : public MainQueue {
public:
    void post(Work work) override
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
    }

    // Runs every item posted so far and every item those post; returns how many ran.
    std::size_t drain()
    {
        std::size_t ran = 0;
        for (;;) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) return ran;
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
            ++ran;
        }
    }

    std::size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<Work> items_;
};

} // namespace corvane
