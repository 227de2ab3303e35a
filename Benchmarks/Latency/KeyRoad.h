// Timestamps along the road of every key event: emitted on the bridge's queue, handed to the web
// view on the main thread, answered by the page's listener, evaluation completed. The evaluator in
// front of the real one stamps the main-thread steps; the page's answers are matched in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CorvaneCore/ArcadeKey.h>
#include <KelvoraVeredeDazezur/DOMKey.h>
#include <KelvoraVeredeDazezur/ScriptEvaluator.h>

namespace kelvora::bench {

class KeyRoad {
public:
    using Clock = std::chrono::steady_clock;

    struct Record {
        corvane::ArcadeKey key = corvane::ArcadeKey::space;
        bool down = false;
        Clock::time_point emitted; // bridge's queue, inside the read completion
        Clock::time_point dispatched; // main thread, the key-event script about to be handed over
        Clock::time_point handedOver; // main thread, the evaluation call returned
        Clock::time_point answered; // main thread, the page's keydown answer received
        Clock::time_point completed; // main thread, the evaluation's completion
        bool isAnswered = false;
        bool isCompleted = false;
    };

    // The bridge's queue, at the emit hook.
    void emitted(corvane::ArcadeKey key, bool down)
    {
        const Clock::time_point at = Clock::now();
        std::lock_guard lock(mutex_);
        waiting_.push_back({key, down, at});
    }

    // Main thread, from here on.
    std::size_t dispatched()
    {
        Record record;
        record.dispatched = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (!waiting_.empty()) {
                record.key = waiting_.front().key;
                record.down = waiting_.front().down;
                record.emitted = waiting_.front().at;
                waiting_.pop_front();
            } else {
                record.emitted = record.dispatched;
                ++unmatched_;
            }
        }
        records_.push_back(record);
        return records_.size() - 1;
    }
    void handedOver(std::size_t index) { records_[index].handedOver = Clock::now(); }
    void completed(std::size_t index)
    {
        if (index >= records_.size()) return; // from before the last clear()
        records_[index].completed = Clock::now();
        records_[index].isCompleted = true;
        ++completions_;
    }

    // The page's answer for the next key-down not answered yet; its DOM key must match.
    void answered(std::string_view keyName, Clock::time_point at)
    {
        while (cursor_ < records_.size() && !records_[cursor_].down)
            ++cursor_;
        if (cursor_ == records_.size()) {
            ++unmatched_;
            return;
        }
        Record& record = records_[cursor_++];
        if (DOMKey::key(record.key) != keyName) ++mismatched_;
        record.answered = at;
        record.isAnswered = true;
        ++answers_;
    }

    const std::vector<Record>& records() const { return records_; }
    std::size_t answers() const { return answers_; }
    std::size_t outstanding() const { return records_.size() - completions_; } // handed over, not completed
    std::size_t mismatched() const { return mismatched_; }
    std::size_t unmatched() const { return unmatched_; }

    // Between phases, once everything has been answered and completed.
    void clear()
    {
        base_ += records_.size();
        records_.clear();
        cursor_ = 0;
        answers_ = 0;
        completions_ = 0;
    }
    std::size_t base() const { return base_; }

private:
    struct Waiting {
        corvane::ArcadeKey key;
        bool down;
        Clock::time_point at;
    };
    std::mutex mutex_;
    std::deque<Waiting> waiting_; // guarded by mutex_
    std::size_t unmatched_ = 0;
    std::vector<Record> records_;
    std::size_t cursor_ = 0;
    std::size_t answers_ = 0;
    std::size_t completions_ = 0;
    std::size_t mismatched_ = 0;
    std::size_t base_ = 0;
};

// The page as the delegate sees it, stamping each key-event script on its way to the real evaluator.
class StampingEvaluator final : public ScriptEvaluator {
public:
    StampingEvaluator(std::shared_ptr<ScriptEvaluator> inner, std::shared_ptr<KeyRoad> road)
        : inner_(std::move(inner))
        , road_(std::move(road))
    {
    }

    void evaluate(const std::string& script) override { inner_->evaluate(script); }

    // The delegate asks for a completion only for key-event scripts.
    void evaluate(const std::string& script, Completion completion) override
    {
        const std::size_t index = road_->dispatched();
        const std::size_t base = road_->base();
        inner_->evaluate(script,
            [road = road_, index, base, completion = std::move(completion)](
                std::optional<std::string> error) {
                if (road->base() == base) road->completed(index);
                if (completion) completion(std::move(error));
            });
        road_->handedOver(index);
    }

private:
    std::shared_ptr<ScriptEvaluator> inner_;
    std::shared_ptr<KeyRoad> road_;
};

} // namespace kelvora::bench
