// The bridge's serial work queue: work posted now or after a delay, run one item at a time, in order.
#pragma once

#include "MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace corvane {

class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    // How the queue's thread tells the time and waits for its next item. The default waits on a
    // condition variable; a USB host may wait on its own event sources as well; tests use a virtual clock.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual Clock::time_point now() = 0;
        // Returns when wake() was called, when the deadline has passed, or earlier; never later.
        // Called only on the queue's thread, without the queue's lock held.
        virtual void waitUntil(std::optional<Clock::time_point> deadline) = 0;
        // Any thread; makes the current or the next waitUntil return soon.
        virtual void wake() = 0;
        // Blocks the queue's thread for a while, on purpose (a device that needs time to settle). The
        // default really sleeps; a virtual clock moves its time on instead.
        virtual void pause(Clock::duration duration) { std::this_thread::sleep_for(duration); }
    };

    explicit SerialQueue(std::unique_ptr<Waiter> waiter = nullptr);
    ~SerialQueue(); // stops the thread; items not yet run are dropped
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread.
    void post(Work work);
    void postAfter(Clock::duration delay, Work work);

    // Runs the items on a thread of the queue's own until stop() or destruction.
    void start();
    void stop();
    bool isCurrent() const; // true on the thread that runs the items
    // Called by an item: holds up the queue (and every item behind it) for a while, through the waiter.
    void pause(Clock::duration duration) { waiter_->pause(duration); }

    // Driving the queue by hand, for a caller that runs no thread (tests): runs every item that is due
    // at waiter().now(), items they post included, and returns how many ran.
    std::size_t runDue();
    std::optional<Clock::time_point> nextDeadline() const; // of the earliest delayed item, if any
    std::size_t pendingCount() const;

    Waiter& waiter() { return *waiter_; }

private:
    struct Timed {
        Clock::time_point due;
        std::uint64_t sequence; // equal deadlines run in posting order
        Work work;
        bool operator>(const Timed& other) const
        {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    std::optional<Work> takeDue(Clock::time_point now);
    void runLoop();

    std::unique_ptr<Waiter> waiter_;
    mutable std::mutex mutex_;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> items_;
    std::uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id runner_;
};

// A serial queue seen as a main queue: work that must run in order, on the queue's own thread, by
// code written against MainQueue (the page scripting runs this way on the bridge's queue).
class SerialQueueAsMain final : public MainQueue {
public:
    explicit SerialQueueAsMain(SerialQueue& queue)
        : queue_(queue)
    {
    }
    void post(Work work) override { queue_.post(std::move(work)); }

private:
    SerialQueue& queue_;
};

} // namespace corvane
