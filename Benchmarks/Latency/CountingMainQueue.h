// A main queue in front of another that counts what waits in it: items posted and not yet started
// (the backlog), its highest value since last asked, and the time the items themselves took.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <CorvaneUSB/Queue/MainQueue.h>

namespace kelvora::bench {

class CountingMainQueue final : public corvane::MainQueue {
public:
    explicit CountingMainQueue(corvane::MainQueue& inner)
        : inner_(inner)
    {
    }

    void post(Work work) override
    {
        const std::int64_t waiting = pending_.fetch_add(1, std::memory_order_relaxed) + 1;
        std::int64_t seen = highest_.load(std::memory_order_relaxed);
        while (waiting > seen && !highest_.compare_exchange_weak(seen, waiting, std::memory_order_relaxed)) {
        }
        posted_.fetch_add(1, std::memory_order_relaxed);
        inner_.post([this, work = std::move(work)] {
            pending_.fetch_sub(1, std::memory_order_relaxed);
            const auto began = std::chrono::steady_clock::now();
            work();
            busyNs_.fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                    .count(),
                std::memory_order_relaxed);
        });
    }

    std::int64_t pending() const { return pending_.load(std::memory_order_relaxed); }
    std::uint64_t posted() const { return posted_.load(std::memory_order_relaxed); }
    std::int64_t busyNs() const { return busyNs_.load(std::memory_order_relaxed); }
    // The highest backlog since the last call; starts again from the backlog of now.
    std::int64_t takeHighest() { return highest_.exchange(pending(), std::memory_order_relaxed); }

private:
    corvane::MainQueue& inner_;
    std::atomic<std::int64_t> pending_ {0};
    std::atomic<std::int64_t> highest_ {0};
    std::atomic<std::uint64_t> posted_ {0};
    std::atomic<std::int64_t> busyNs_ {0};
};

} // namespace kelvora::bench
