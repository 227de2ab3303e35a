// A thread-safe list of what happened, which a test can wait on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::testing {

// Collects lines under one mutex and lets a thread sleep until they satisfy a condition. Writers
// append through add, which wakes the waiters; waitFor then runs its condition again over the
// whole list. Lines are never removed, so a wait for text that has already appeared returns at
// once, and a line added before the wait began is not missed.
class Journal {
public:
    void add(std::string line)
    {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Counts lines equal to the whole of `line`, whereas contains and waitForLine accept the text
    // anywhere inside a line.
    int count(const std::string& line) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }

    bool contains(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Waits until `condition` holds over the lines; the guard time only stops a broken test.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
        std::chrono::milliseconds guard = std::chrono::milliseconds(10000)) const
    {
        // The condition runs with the mutex held, so it must look at the lines it is given and not
        // call back into this journal.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return condition(lines_); });
    }

    bool waitForLine(
        const std::string& text, std::chrono::milliseconds guard = std::chrono::milliseconds(10000)) const
    {
        return waitFor(
            [&](const std::vector<std::string>& lines) {
                return std::any_of(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; });
            },
            guard);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace corvane::testing
