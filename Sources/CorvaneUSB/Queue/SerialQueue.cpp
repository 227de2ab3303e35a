// One-thread work queue with delayed items; the waiting strategy is pluggable.
#include "SerialQueue.h"

namespace corvane {

namespace {

// Runs posted work on one thread, earliest due time first and in posting order among equals.
// Posting puts an item in a heap under the queue's lock and wakes the waiter; the loop takes out
// what is due, runs it unlocked, and waits until the next due time or a wake-up. The waiter below
// is the default when the constructor gets none.
class ConditionWaiter final : public SerialQueue::Waiter {
public:
    SerialQueue::Clock::time_point now() override { return SerialQueue::Clock::now(); }

    void waitUntil(std::optional<SerialQueue::Clock::time_point> deadline) override
    {
        std::unique_lock lock(mutex_);
        // The flag keeps a wake-up that comes before the wait, and spurious wake-ups don't pass
        // for real ones. Several wake-ups before a wait count as one.
        auto woken = [this] { return woken_; };
        if (deadline)
            condition_.wait_until(lock, *deadline, woken);
        else
            condition_.wait(lock, woken);
        woken_ = false;
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        condition_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool woken_ = false;
};

} // namespace

SerialQueue::SerialQueue(std::unique_ptr<Waiter> waiter)
    : waiter_(waiter ? std::move(waiter) : std::make_unique<ConditionWaiter>())
{
}

SerialQueue::~SerialQueue() { stop(); }

void SerialQueue::post(Work work) { postAfter(Clock::duration::zero(), std::move(work)); }

void SerialQueue::postAfter(Clock::duration delay, Work work)
{
    // Work without a delay gets the earliest possible time, so it runs before delayed items, even
    // overdue ones; among itself the sequence number decides.
    const auto due = delay > Clock::duration::zero() ? waiter_->now() + delay : Clock::time_point::min();
    {
        std::lock_guard lock(mutex_);
        items_.push(Timed {due, nextSequence_++, std::move(work)});
    }
    // Even a delayed item wakes the thread, as it may be due before the deadline being waited for.
    waiter_->wake();
}

void SerialQueue::start()
{
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { runLoop(); });
}

void SerialQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    // Waking and joining happen without the lock, which the loop needs to see the flag and finish.
    // An item must not call this, since a thread can't join itself.
    waiter_->wake();
    thread_.join();
}

bool SerialQueue::isCurrent() const
{
    std::lock_guard lock(mutex_);
    return runner_ == std::this_thread::get_id();
}

std::optional<SerialQueue::Work> SerialQueue::takeDue(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // The top is the earliest item, so if it isn't due, none is.
    if (items_.empty() || items_.top().due > now) return std::nullopt;
    // priority_queue::top is const; the item is popped at once, so moving its work out is safe.
    Work work = std::move(const_cast<Timed&>(items_.top()).work);
    items_.pop();
    return work;
}

std::size_t SerialQueue::runDue()
{
    {
        std::lock_guard lock(mutex_);
        runner_ = std::this_thread::get_id();
    }
    std::size_t ran = 0;
    // The clock is read again for each item, so work that falls due while another item runs is
    // included.
    while (auto work = takeDue(waiter_->now())) {
        (*work)();
        ++ran;
    }
    return ran;
}

std::optional<SerialQueue::Clock::time_point> SerialQueue::nextDeadline() const
{
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    // For work posted without a delay this is the clock's minimum, not the current time.
    return items_.top().due;
}

std::size_t SerialQueue::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

void SerialQueue::runLoop()
{
    {
        std::lock_guard lock(mutex_);
        runner_ = std::this_thread::get_id();
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        while (auto work = takeDue(waiter_->now())) {
            (*work)();
            std::lock_guard lock(mutex_);
            // Leaves the inner loop only; the check below ends the outer one.
            if (stopping_) break;
        }
        std::optional<Clock::time_point> deadline;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            if (!items_.empty()) {
                deadline = items_.top().due;
                // An item may have been posted or fallen due since the last take, so look again
                // instead of waiting.
                if (*deadline <= waiter_->now()) continue;
            }
        }
        waiter_->waitUntil(deadline);
    }
    std::lock_guard lock(mutex_);
    // An empty id matches no running thread, so isCurrent is false everywhere once the loop ends.
    runner_ = {};
}

} // namespace corvane
