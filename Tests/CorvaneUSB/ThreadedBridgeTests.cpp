// The bridge with its queue on a thread of its own, driven from another thread as a replay drives it:
// the simulated host's locking and the bridge's threading under real concurrency.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

// A main queue whose owner waits for work instead of polling for it.
class WaitingMainQueue final : public MainQueue {
public:
    void post(Work work) override
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
        }
        posted_.notify_one();
    }

    // Runs items as they come until `done` holds.
    template <class Done> void runUntil(Done done)
    {
        while (!done()) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !items_.empty(); });
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
        }
    }

    void runPending()
    {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) return;
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> items_;
};

// Waits until everything posted to the queue so far has run.
void settle(SerialQueue& queue)
{
    std::promise<void> reached;
    queue.post([&reached] { reached.set_value(); });
    reached.get_future().wait();
}

TEST(ThreadedBridge, ReportsFromAnotherThreadArriveInOrder)
{
    // What the hooks write outlives the host, whose queue thread runs them.
    std::mutex mutex;
    Lines events; // written on the bridge's queue
    std::vector<StickStatus> statuses; // main thread
    std::int64_t lastPackets = 0;
    WaitingMainQueue main;
    SimulatedHost host;

    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&](ArcadeKey key, bool down) {
            std::lock_guard lock(mutex);
            events.push_back(eventLine(key, down));
        },
        host, main);
    bridge->onStatus = [&](const StickStatus& status) { statuses.push_back(status); };
    bridge->onReport = [&](std::int64_t packets, std::uint8_t, std::uint8_t, KeySet) {
        EXPECT_EQ(packets, lastPackets + 1);
        lastPackets = packets;
    };
    const auto id = host.plug(SimulatedHost::arcadeStick());
    host.queue().start();
    bridge->start();
    main.runUntil([&] { return !statuses.empty(); });
    EXPECT_EQ(statuses.back(), StickStatus::connected(stickLabel));

    constexpr int count = 1000;
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i)
            host.sendReport(id, Report {.b4 = static_cast<std::uint8_t>(i % 2 ? 0 : Bit::space)}.bytes());
    });
    main.runUntil([&] { return lastPackets == count; });
    feeder.join();
    settle(host.queue()); // the last report's observer item goes out before its key events
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(events[i], eventLine(ArcadeKey::space, i % 2 == 0));
    }

    host.unplug(id);
    main.runUntil([&] { return statuses.back() == StickStatus::searching(); });
    settle(host.queue()); // the aborted read has completed
    const SimulatedHost::Counts counts = host.counts();
    EXPECT_EQ(counts.openDevices, 0);
    EXPECT_EQ(counts.transfers, 0);
    EXPECT_EQ(counts.services, 0);
    bridge.reset();
    main.runPending();
}

TEST(ThreadedBridge, VirtualTimeRunsRescansAtOnceOnTheQueueThread)
{
    WaitingMainQueue main;
    SimulatedHost host(std::make_unique<VirtualClock>());
    std::vector<StickStatus> statuses;
    auto profile = SimulatedHost::arcadeStick();
    profile.openError = UsbError {IOReturnCode::exclusiveAccess, "held"};
    const auto id = host.plug(profile);
    auto bridge = StickBridge::make(
        [](const std::string&) {}, [] { return true; }, [](ArcadeKey, bool) {}, host, main);
    bridge->onStatus = [&](const StickStatus& status) { statuses.push_back(status); };
    bridge->start();
    host.queue().start();
    main.runUntil([&] { return !statuses.empty(); });
    host.setOpenError(id, std::nullopt); // the next rescan, 5 virtual seconds on, claims it
    main.runUntil([&] { return statuses.size() == 2; });
    EXPECT_EQ(statuses.back(), StickStatus::connected(stickLabel));
    host.queue().stop();
    bridge.reset();
    main.runPending();
}

} // namespace
} // namespace corvane::testing
