// Teardown: key-ups for every held key first, then the device closed, the line, searching, and a
// rescan 2 s later; the torn-down session's read is ignored when it finally completes.
#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

using Teardown = BridgeTest;

TEST_F(Teardown, UnplugReleasesHeldKeysBeforeClosingAndLogging)
{
    const auto id = startClaimed();
    send(id, {.b4 = Bit::z | Bit::space, .b5 = Bit::shift, .rightTrigger = 1023});
    take();
    host->unplug(id);
    run();
    EXPECT_EQ(take(),
        (Lines {eventLine(ArcadeKey::one, false), eventLine(ArcadeKey::shift, false),
            eventLine(ArcadeKey::space, false), eventLine(ArcadeKey::z, false), "host: destroy interface 1",
            "host: destroy device 1", "log: stick released: stick unplugged"}));
    EXPECT_EQ(takeStatuses(), std::vector {StickStatus::searching()});
    expectNothingHeld(); // the pending read completed (aborted) at destroy and let go of the session
}

TEST_F(Teardown, NothingHeldEmitsNothing)
{
    const auto id = startClaimed();
    host->sendReadFailure(id, UsbErrorCode::noDevice);
    run();
    EXPECT_EQ(take(),
        (Lines {"host: destroy interface 1", "host: destroy device 1",
            "log: stick released: read error 0xe00002c0"}));
}

TEST_F(Teardown, RescansTwoSecondsLaterAndClaimsAgainAsANewSession)
{
    const auto id = startClaimed();
    send(id, {.leftTrigger = 1023, .leftX = 20000});
    host->sendReadFailure(id, UsbErrorCode::pipeStalled);
    run(1999ms);
    take();
    EXPECT_EQ(host->openAttempts(id), 1);
    run(1ms);
    EXPECT_EQ(take(), (Lines {stickUsbLine, "host: open 1", claimedLine, powerOnLine}));
    EXPECT_EQ(bridge->packets(), 0) << "counting starts again with the claim";
    // The new session starts at rest: a lever at 9000 and a trigger at 300 press nothing.
    send(id, {.leftTrigger = 300, .leftX = 9000});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(host->writes(id).size(), 2u) << "powered on again";
}

TEST_F(Teardown, ReplugIsClaimedOnArrival)
{
    const auto id = startClaimed();
    host->unplug(id);
    run();
    const auto again = host->replug(id);
    run();
    EXPECT_EQ(take(),
        (Lines {"host: destroy interface 1", "host: destroy device 1", "log: stick released: stick unplugged",
            stickUsbLine, "host: open 2", claimedLine, powerOnLine}));
    run(2s); // the teardown's rescan finds the session
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(host->pendingReads(again), 1);
}

TEST_F(Teardown, LateCompletionOfATornDownSessionIsIgnored)
{
    // Unplugged while a read error is already queued: the error tears down, the unplug finds no
    // session, and the read the destroy aborts finds its session dead.
    const auto id = startClaimed();
    send(id, {.b4 = Bit::x});
    take();
    host->sendReadFailure(id, UsbErrorCode::noDevice);
    host->unplug(id);
    run();
    EXPECT_EQ(take(),
        (Lines {eventLine(ArcadeKey::x, false), "host: destroy interface 1", "host: destroy device 1",
            "log: stick released: read error 0xe00002c0"}));
    EXPECT_EQ(takeStatuses(), std::vector {StickStatus::searching()});
    EXPECT_EQ(bridge->packets(), 1);
    run(10s);
    EXPECT_TRUE(take().empty());
    expectNothingHeld();
}

TEST_F(Teardown, CompletionWithSuccessAfterTeardownDoesNothing)
{
    // A read that finished with data just as the device went: the completion is queued behind the
    // teardown and must neither count, nor emit, nor read again.
    auto profile = SimulatedHost::arcadeStick();
    const auto id = startClaimed(profile);
    host->sendInterest(id, serviceIsTerminated);
    clock->runFor(host->queue(), 0ms); // only the handler has run: the teardown item is queued
    host->sendReport(id, Report {.b4 = Bit::space}.bytes()); // its completion is queued behind the teardown
    run();
    EXPECT_EQ(take(),
        (Lines {
            "host: destroy interface 1", "host: destroy device 1", "log: stick released: stick unplugged"}));
    EXPECT_EQ(bridge->packets(), 0);
    EXPECT_EQ(host->pendingReads(id), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Teardown, UnplugOfAStickNoLongerClaimedLeavesTheNewOneAlone)
{
    // Stick A says it is going, then its read fails, then stick B arrives: the read error tears A
    // down and B is claimed before the unplug item A's message posted gets its turn.
    const auto a = startClaimed();
    host->sendInterest(a, serviceIsTerminated);
    host->sendReadFailure(a, UsbErrorCode::noDevice);
    auto otherProfile = SimulatedHost::arcadeStick();
    otherProfile.productID = 0x2005;
    const auto b = host->plug(otherProfile);
    run();
    EXPECT_EQ(take(),
        (Lines {"host: destroy interface 1", "host: destroy device 1",
            "log: stick released: read error 0xe00002c0",
            "log: usb: 2dc8:2005 class 255 — 8BitDo Arcade Stick", "host: open 2",
            "log: 8BitDo Arcade Stick (2dc8:2005) claimed: ep_in 0x81 ep_out 0x01 — delivering keys",
            powerOnLine}));
    EXPECT_EQ(takeStatuses(),
        (std::vector {StickStatus::searching(), StickStatus::connected("8BitDo Arcade Stick (2dc8:2005)")}));
    EXPECT_EQ(host->pendingReads(b), 1);
}

TEST_F(Teardown, DroppingTheBridgeGivesTheStickBack)
{
    const auto id = startClaimed();
    send(id, {.b4 = Bit::h});
    take();
    release();
    EXPECT_EQ(take(), (Lines {"host: destroy interface 1", "host: destroy device 1"}));
    expectNothingHeld();
}

TEST_F(Teardown, HostGoingFirstLeavesNothingBehind)
{
    // The application drops the host at exit, perhaps with a read and a write outstanding.
    auto profile = SimulatedHost::arcadeStick();
    profile.writeStatus.reset(); // the power-on write never completes
    startClaimed(profile);
    std::weak_ptr<StickBridge> weak = bridge;
    bridge.reset(); // the pending power-on write still holds it
    main.drain();
    EXPECT_FALSE(weak.expired());
    host.reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace corvane::testing
