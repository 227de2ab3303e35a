// The bridge with its queue on a thread of its own, driven from another thread as a replay drives it:
// the simulated host's locking and the bridge's threading under real concurrency.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

// How long a threaded test waits for what should come at once; reached only when something is broken.
constexpr auto waitGuard = std::chrono::seconds(10);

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

    // Runs items as they come until `done` holds; false when no item came in time for that.
    template <class Done> [[nodiscard]] bool runUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + waitGuard;
        while (!done()) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return done();
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
        }
        return true;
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

// Waits until everything posted to the queue so far has run; false when that took too long.
[[nodiscard]] bool settle(SerialQueue& queue)
{
    auto reached = std::make_shared<std::promise<void>>(); // the item may run after a failed wait
    auto future = reached->get_future();
    queue.post([reached] { reached->set_value(); });
    return future.wait_for(waitGuard) == std::future_status::ready;
}

// Stops the host's queue thread, then lets go of the bridge, whichever way the test ends: an early
// failure must not leave that thread calling into a main queue or a bridge that is going away.
class StopsFirst {
public:
    StopsFirst(SimulatedHost& host, std::shared_ptr<StickBridge>& bridge, WaitingMainQueue& main)
        : host_(host)
        , bridge_(bridge)
        , main_(main)
    {
    }
    ~StopsFirst()
    {
        host_.queue().stop();
        bridge_.reset();
        main_.runPending();
    }
    StopsFirst(const StopsFirst&) = delete;
    StopsFirst& operator=(const StopsFirst&) = delete;

private:
    SimulatedHost& host_;
    std::shared_ptr<StickBridge>& bridge_;
    WaitingMainQueue& main_;
};

TEST(ThreadedBridge, ReportsFromAnotherThreadArriveInOrder)
{
    // What the hooks write outlives the host, whose queue thread runs them.
    std::mutex mutex;
    Lines events; // written on the bridge's queue
    std::vector<StickStatus> statuses; // main thread
    std::int64_t lastPackets = 0;
    const std::thread::id mainThread = std::this_thread::get_id();
    WaitingMainQueue main;
    SimulatedHost host;

    StickBridge::Observers observers;
    observers.status = [&](const StickStatus& status) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread) << "a status observer ran off the main thread";
        statuses.push_back(status);
    };
    observers.report = [&](std::int64_t packets, std::uint8_t, std::uint8_t, KeySet) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread) << "a report observer ran off the main thread";
        EXPECT_EQ(packets, lastPackets + 1);
        lastPackets = packets;
    };
    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&](ArcadeKey key, bool down) {
            std::lock_guard lock(mutex);
            events.push_back(eventLine(key, down));
        },
        host, main, std::move(observers));
    StopsFirst stopsFirst(host, bridge, main);
    const auto id = host.plug(SimulatedHost::arcadeStick());
    host.queue().start();
    bridge->start();
    ASSERT_TRUE(main.runUntil([&] { return !statuses.empty(); })) << "no status reached the main queue";
    EXPECT_EQ(statuses.back(), StickStatus::connected(stickLabel));

    constexpr int count = 1000;
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i)
            host.sendReport(id, Report {.b4 = static_cast<std::uint8_t>(i % 2 ? 0 : Bit::space)}.bytes());
    });
    const bool allReported = main.runUntil([&] { return lastPackets == count; });
    feeder.join();
    ASSERT_TRUE(allReported) << "only " << lastPackets << " of " << count
                             << " reports reached the main queue";
    // The last report's observer item goes out before its key events.
    ASSERT_TRUE(settle(host.queue())) << "the bridge's queue did not get through its work";
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(events[i], eventLine(ArcadeKey::space, i % 2 == 0));
    }

    host.unplug(id);
    ASSERT_TRUE(main.runUntil([&] { return statuses.back() == StickStatus::searching(); }))
        << "the unplug's searching status did not reach the main queue";
    ASSERT_TRUE(settle(host.queue())) << "the aborted read did not complete";
    const SimulatedHost::Counts counts = host.counts();
    EXPECT_EQ(counts.openDevices, 0);
    EXPECT_EQ(counts.transfers, 0);
    EXPECT_EQ(counts.services, 0);
    bridge.reset();
    main.runPending();
}

TEST(ThreadedBridge, VirtualTimeRunsRescansAtOnceOnTheQueueThread)
{
    std::vector<StickStatus> statuses;
    const std::thread::id mainThread = std::this_thread::get_id();
    WaitingMainQueue main;
    SimulatedHost host(std::make_unique<VirtualClock>());
    auto profile = SimulatedHost::arcadeStick();
    profile.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    const auto id = host.plug(profile);
    StickBridge::Observers observers;
    observers.status = [&](const StickStatus& status) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread) << "a status observer ran off the main thread";
        statuses.push_back(status);
    };
    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; }, [](ArcadeKey, bool) {},
        host, main, std::move(observers));
    StopsFirst stopsFirst(host, bridge, main);
    bridge->start();
    host.queue().start();
    ASSERT_TRUE(main.runUntil([&] { return !statuses.empty(); })) << "no busy status reached the main queue";
    host.setOpenError(id, std::nullopt); // the next rescan, 5 virtual seconds on, claims it
    ASSERT_TRUE(main.runUntil([&] { return statuses.size() == 2; }))
        << "the rescan's connected status did not reach the main queue";
    EXPECT_EQ(statuses.back(), StickStatus::connected(stickLabel));
    host.queue().stop();
    bridge.reset();
    main.runPending();
}

} // namespace
} // namespace corvane::testing
