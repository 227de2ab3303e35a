// Status values and how their changes reach the main thread: one item per change, none for an equal value.
#include <functional>

#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

TEST(StickStatusTest, EqualWhenSameCaseAndText)
{
    struct Case {
        StickStatus a;
        StickStatus b;
        bool equal;
    };
    const Case cases[] = {
        {StickStatus::searching(), StickStatus::searching(), true},
        {StickStatus::busy("A"), StickStatus::busy("A"), true},
        {StickStatus::busy("A"), StickStatus::busy("B"), false},
        {StickStatus::error("A"), StickStatus::busy("A"), false},
        {StickStatus::connected("A"), StickStatus::busy("A"), false},
        {StickStatus::connected("A"), StickStatus::connected("A"), true},
        {StickStatus::error(""), StickStatus::searching(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.text << " / " << c.b.text;
}

using StatusReporting = BridgeTest;

TEST_F(StatusReporting, ConstructionAloneCallsNothing)
{
    host->plug(SimulatedHost::arcadeStick());
    make();
    run(10s);
    EXPECT_TRUE(transcript.empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(gateAsks, 0);
    EXPECT_EQ(host->openAttempts(1), 0);
}

TEST_F(StatusReporting, RepeatedEqualStatusPostsOnce)
{
    // A stick held by another program is retried every 5 s; each retry sets the same busy status.
    auto profile = SimulatedHost::arcadeStick();
    profile.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    host->plug(profile);
    start();
    run(16s);
    EXPECT_EQ(host->openAttempts(1), 4);
    EXPECT_EQ(takeStatuses(), std::vector {StickStatus::busy(stickLabel)});
}

TEST_F(StatusReporting, EachChangePostsTheNewValue)
{
    // Busy with one label, then busy with another, then connected, then searching.
    auto first = SimulatedHost::arcadeStick();
    first.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    const auto a = host->plug(first);
    start();
    host->unplug(a);
    auto second = SimulatedHost::arcadeStick();
    second.productID = 0x2005;
    second.openError = first.openError;
    const auto b = host->plug(second);
    run();
    host->setOpenError(b, std::nullopt);
    run(5s);
    host->unplug(b);
    run();
    EXPECT_EQ(takeStatuses(),
        (std::vector {StickStatus::busy(stickLabel), StickStatus::busy("8BitDo Arcade Stick (2dc8:2005)"),
            StickStatus::connected("8BitDo Arcade Stick (2dc8:2005)"), StickStatus::searching()}));
}

// A bridge without a status observer still keeps its status: the change goes by once, calling
// nothing, and the same status after a retry is no change to tell again.
TEST_F(StatusReporting, ChangeWithoutObserverIsNotToldAgainLater)
{
    auto profile = SimulatedHost::arcadeStick();
    profile.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    host->plug(profile);
    make({});
    bridge->start();
    runBridgeQueue();
    EXPECT_EQ(main.pending(), 1u); // the busy status
    main.drain(); // the item runs and calls nothing
    runBridgeQueue(5s);
    EXPECT_EQ(host->openAttempts(1), 2);
    EXPECT_EQ(main.pending(), 0u) << "still busy: nothing new to tell";
    EXPECT_TRUE(statuses.empty());
}

TEST_F(StatusReporting, StatusItemRunsWithTheValueOfItsChange)
{
    const auto id = startClaimed();
    host->unplug(id);
    clock->runFor(host->queue(), 0ms); // connected was posted earlier; searching now, not yet run
    host->replug(id);
    clock->runFor(host->queue(), 3s);
    EXPECT_TRUE(statuses.empty()) << "both items wait for the main queue";
    EXPECT_EQ(main.pending(), 2u);
    main.drain();
    EXPECT_EQ(takeStatuses(), (std::vector {StickStatus::searching(), StickStatus::connected(stickLabel)}));
}

TEST_F(StatusReporting, NoStatusReachesTheObserverBeforeTheMainQueueRuns)
{
    struct Case {
        const char* name;
        std::function<void()> arrange; // before the bridge starts
        std::function<void()> change; // once the first statuses have run, if the change comes later
        StickStatus expected;
    };
    SimulatedHost::DeviceID id = 0;
    auto plugWithOpenError = [&](UsbStatus code) {
        auto profile = SimulatedHost::arcadeStick();
        profile.openError = UsbError {code, "held"};
        id = host->plug(profile);
    };
    const Case cases[] = {
        {"connected", [&] { id = host->plug(SimulatedHost::arcadeStick()); }, nullptr,
            StickStatus::connected(stickLabel)},
        {"busy", [&] { plugWithOpenError(UsbErrorCode::exclusiveAccess); }, nullptr,
            StickStatus::busy(stickLabel)},
        {"open error", [&] { plugWithOpenError(UsbErrorCode::notPrivileged); }, nullptr,
            StickStatus::error("cannot open the stick: held", UsbErrorCode::notPrivileged)},
        {"no notifications",
            [&] {
                host->failNotifications(UsbError {UsbErrorCode::unsupported, "none"});
            },
            nullptr, StickStatus::error("USB notifications could not be started: none")},
        {"searching after unplug", [&] { id = host->plug(SimulatedHost::arcadeStick()); },
            [&] { host->unplug(id); }, StickStatus::searching()},
    };
    for (const Case& c : cases) {
        fresh();
        make();
        c.arrange();
        bridge->start();
        if (c.change) {
            run();
            takeStatuses();
            c.change();
        }
        clock->runFor(host->queue(), 0ms);
        EXPECT_TRUE(statuses.empty()) << c.name << ": the observer ran on the bridge's queue";
        EXPECT_EQ(main.pending(), 1u) << c.name << ": one main-queue item per change";
        main.drain();
        EXPECT_EQ(takeStatuses(), std::vector {c.expected}) << c.name;
    }
}

} // namespace
} // namespace corvane::testing
