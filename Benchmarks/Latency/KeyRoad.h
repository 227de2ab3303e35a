// One-way times of key-downs: each is stamped where it leaves (the bridge's emit on its queue, or just
// before an XTEST press), the page's keydown listener stamps its arrival on the same clock
// (CLOCK_MONOTONIC, in microseconds) and sends the stamp back; answers are matched to the sends in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora::bench {

class KeyRoad {
public:
    // Any thread: a key-down on its way, at `at` (g_get_monotonic_time()).
    void sent(std::string_view key, std::int64_t at)
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::string(key), at});
        ++sent_;
    }

    // Main thread: the page's stamp for the oldest key-down not answered yet. A send whose answer never
    // came (a press the page did not see) is skipped when a later one's key matches first. An answer
    // of a press given up earlier (dropOutstanding) counts as late, and skips nothing.
    void answered(std::string_view key, std::int64_t pageAt)
    {
        std::lock_guard lock(mutex_);
        const bool matchesFront
            = !waiting_.empty() && waiting_.front().key == key && pageAt >= waiting_.front().at;
        if (!matchesFront) {
            for (auto given = givenUp_.begin(); given != givenUp_.end(); ++given) {
                if (given->key != key || given->at > pageAt) continue;
                lateMs_.push_back(static_cast<double>(pageAt - given->at) / 1000.0);
                givenUp_.erase(given);
                return;
            }
        }
        while (!waiting_.empty() && waiting_.front().key != key && waiting_.size() > 1) {
            waiting_.pop_front();
            ++skipped_;
            ++passedOverSinceTake_;
        }
        // An answer of a press given up earlier may still arrive: it cannot be older than its send.
        if (waiting_.empty() || waiting_.front().key != key || pageAt < waiting_.front().at) {
            ++unmatched_;
            ++unmatchedSinceTake_;
            return;
        }
        latenciesMs_.push_back(static_cast<double>(pageAt - waiting_.front().at) / 1000.0);
        waiting_.pop_front();
        ++answered_;
    }

    std::size_t sentCount() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::size_t answeredCount() const
    {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    // Sent and neither answered nor skipped.
    std::size_t outstanding() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    std::size_t skipped() const
    {
        std::lock_guard lock(mutex_);
        return skipped_;
    }
    std::size_t unmatched() const
    {
        std::lock_guard lock(mutex_);
        return unmatched_;
    }

    // How late each answer of a press given up came, in milliseconds, since the last take.
    std::vector<double> takeLate()
    {
        std::lock_guard lock(mutex_);
        std::vector<double> taken;
        taken.swap(lateMs_);
        return taken;
    }

    // Presses passed over since the last take: a later press was answered first, so this one's answer
    // never came (the page never saw it).
    std::size_t takePassedOver()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(passedOverSinceTake_, 0);
    }

    // Answers that matched no press since the last take.
    std::size_t takeUnmatched()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(unmatchedSinceTake_, 0);
    }

    // The one-way times since the last take, in milliseconds; the counts go on.
    std::vector<double> takeLatencies()
    {
        std::lock_guard lock(mutex_);
        std::vector<double> taken;
        taken.swap(latenciesMs_);
        return taken;
    }

    // Between blocks: what was never answered is given up.
    std::size_t dropOutstanding()
    {
        std::lock_guard lock(mutex_);
        const std::size_t dropped = waiting_.size();
        for (Waiting& given : waiting_)
            givenUp_.push_back(std::move(given));
        while (givenUp_.size() > 256)
            givenUp_.pop_front();
        waiting_.clear();
        skipped_ += dropped;
        return dropped;
    }

private:
    struct Waiting {
        std::string key;
        std::int64_t at;
    };
    mutable std::mutex mutex_;
    std::deque<Waiting> waiting_;
    std::deque<Waiting> givenUp_; // the latest presses given up, whose answers may still come
    std::vector<double> lateMs_;
    std::vector<double> latenciesMs_;
    std::size_t sent_ = 0;
    std::size_t answered_ = 0;
    std::size_t skipped_ = 0;
    std::size_t unmatched_ = 0;
    std::size_t unmatchedSinceTake_ = 0;
    std::size_t passedOverSinceTake_ = 0;
};

} // namespace kelvora::bench
