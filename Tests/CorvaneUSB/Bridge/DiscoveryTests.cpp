// Discovery: every device is logged; vendor 2dc8 of the vendor class is claimed, of another class refused.
#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

using Discovery = BridgeTest;

// Starts from the usual stick and replaces what a device tells about itself, so endpoints,
// interface and open result stay claimable and the outcome depends on these four values. An empty
// optional stands for something the device does not tell.
SimulatedHost::DeviceProfile device(std::optional<std::int64_t> vendor, std::optional<std::int64_t> product,
    std::optional<std::int64_t> deviceClass, std::optional<std::string> name)
{
    SimulatedHost::DeviceProfile profile = SimulatedHost::arcadeStick();
    profile.vendorID = vendor;
    profile.productID = product;
    profile.deviceClass = deviceClass;
    profile.productName = std::move(name);
    return profile;
}

// Each row is the full transcript for one device on a new host, so a device that must not be
// claimed is shown by the absence of an open line.
TEST_F(Discovery, ClassifiesEachAttachedDevice)
{
    struct Case {
        const char* what;
        SimulatedHost::DeviceProfile profile;
        Lines expected;
    };
    // Values a device does not tell are logged as 0000 for the ids, 0 for the class and ? for the
    // name, while the claimed label uses a fixed name in place of ?. The name with percent signs
    // must come out unchanged, which it would not if it were used as a format string.
    const Case cases[] = {
        {"another vendor", device(1, 2, 9, "Hub"), {"log: usb: 0001:0002 class 9 — Hub"}},
        {"nothing told", device({}, {}, {}, {}), {"log: usb: 0000:0000 class 0 — ?"}},
        {"the dongle", device(0x2DC8, 0x3106, 0, "8BitDo Receiver"),
            {"log: usb: 2dc8:3106 class 0 — 8BitDo Receiver",
                "log: skipping 2DC8 device of class 0 (not the Xbox stick — the 2.4G dongle cannot be used "
                "with "
                "Kelvora Arcade)"}},
        {"the stick", SimulatedHost::arcadeStick(), {stickUsbLine, "host: open 1", claimedLine, powerOnLine}},
        {"a stick without a name", device(0x2DC8, 0x2004, 0xFF, {}),
            {"log: usb: 2dc8:2004 class 255 — ?", "host: open 1",
                "log: 8BitDo Arcade Stick (2dc8:2004) claimed: ep_in 0x81 ep_out 0x01 — delivering keys",
                powerOnLine}},
        {"a name with a percent sign", device(0x2DC8, 0x2004, 0xFF, "100% %s Stick"),
            {"log: usb: 2dc8:2004 class 255 — 100% %s Stick", "host: open 1",
                "log: 100% %s Stick (2dc8:2004) claimed: ep_in 0x81 ep_out 0x01 — delivering keys",
                powerOnLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        host->plug(c.profile);
        start();
        EXPECT_EQ(take(), c.expected);
        release();
    }
}

TEST_F(Discovery, LaterArrivalsAreClassifiedOnTheQueue)
{
    start();
    EXPECT_TRUE(take().empty());
    host->plug(device(1, 2, 9, "Hub"));
    host->plug(SimulatedHost::arcadeStick());
    EXPECT_TRUE(transcript.empty()); // nothing runs until the queue does
    run();
    // The hub was plugged first and is device 1, so the stick is opened as device 2.
    EXPECT_EQ(take(),
        (Lines {
            "log: usb: 0001:0002 class 9 — Hub", stickUsbLine, "host: open 2", claimedLine, powerOnLine}));
}

TEST_F(Discovery, AStickSeenWhileOneIsClaimedIsOnlyLogged)
{
    startClaimed();
    host->plug(SimulatedHost::arcadeStick());
    run();
    EXPECT_EQ(take(), Lines {stickUsbLine});
    // The second stick plugged is device 2; the claimed one is device 1.
    EXPECT_EQ(host->openAttempts(2), 0);
}

// The first stick's failure asks for a rescan in 5 s, and by then the second one is claimed. The
// rescan must notice the session and leave the devices alone.
TEST_F(Discovery, FirstStickBusyTheNextIsClaimedAndTheRescanFindsASession)
{
    auto busy = SimulatedHost::arcadeStick();
    busy.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    host->plug(busy);
    host->plug(SimulatedHost::arcadeStick());
    start();
    // The host's text for the refusal is "held", but the line says "exclusive access": a busy
    // stick gets a fixed wording, not the error's description.
    EXPECT_EQ(take(),
        (Lines {stickUsbLine, "host: open 1",
            "log: " + stickLabel + " is held by another program (exclusive access) — retrying in 5 s",
            stickUsbLine, "host: open 2", claimedLine, powerOnLine}));
    EXPECT_EQ(
        takeStatuses(), (std::vector {StickStatus::busy(stickLabel), StickStatus::connected(stickLabel)}));
    run(10s);
    EXPECT_TRUE(take().empty()); // the rescan found a session: no device search, no line
    EXPECT_EQ(host->counts().services, 1); // the session's own reference only
}

TEST_F(Discovery, NotificationFailuresStopDiscoveryForGood)
{
    struct Case {
        const char* what;
        std::function<void(SimulatedHost&)> fail;
        StickStatus status;
    };
    const Case cases[] = {
        {"notifications",
            [](SimulatedHost& h) {
                h.failNotifications({UsbErrorCode::notPermitted, "no access"});
            },
            StickStatus::error("USB notifications could not be started: no access")},
        {"registration", [](SimulatedHost& h) { h.failArrivalRegistration(UsbErrorCode::noResources); },
            StickStatus::error("matching notification failed (0xe00002be)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.fail(*host);
        // A stick that could be claimed is present, so the missing open shows that discovery never
        // began.
        host->plug(SimulatedHost::arcadeStick());
        start();
        // Twelve times the 5 s retry delay, long enough for a retry to show itself.
        run(60s);
        EXPECT_TRUE(take().empty()); // nothing logged, nothing retried
        EXPECT_EQ(statuses, std::vector {c.status});
        EXPECT_EQ(host->openAttempts(1), 0);
        release();
        expectNothingHeld();
    }
}

TEST_F(Discovery, AFailedDeviceSearchWaitsForTheNextArrival)
{
    auto busy = SimulatedHost::arcadeStick();
    busy.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    const auto id = host->plug(busy);
    start();
    host->failAttachedDevices(UsbErrorCode::error);
    // The stick could be claimed again from here on, so a rescan that still saw it would raise the
    // open count to 2.
    host->setOpenError(id, std::nullopt);
    run(30s);
    EXPECT_EQ(host->openAttempts(id), 1); // one rescan ran, found nothing, and scheduled none
    EXPECT_EQ(host->queue().pendingCount(), 0u);
    host->failAttachedDevices(UsbErrorCode::success);
    host->plug(SimulatedHost::arcadeStick());
    run();
    // The busy status of the first attempt is still in the list, so only the last one is looked
    // at.
    EXPECT_EQ(takeStatuses().back(), StickStatus::connected(stickLabel));
}

TEST_F(Discovery, RescansOfSticksThatKeepFailingDoNotMultiply)
{
    // Each failed claim asks for a rescan and each rescan walks every device; two failing sticks must
    // still give one walk per 5 s, not twice as many at every round.
    auto busy = SimulatedHost::arcadeStick();
    busy.openError = UsbError {UsbErrorCode::exclusiveAccess, "held"};
    const auto a = host->plug(busy);
    const auto b = host->plug(busy);
    start();
    run(60s);
    // One attempt at the start and one at each of the 12 rescans from 5 s to 60 s make 13.
    EXPECT_EQ(host->openAttempts(a), 13);
    EXPECT_EQ(host->openAttempts(b), 13);
    // Two sticks have just failed again, and their requests must share one pending rescan.
    EXPECT_LE(host->queue().pendingCount(), 1u);
}

} // namespace
} // namespace corvane::testing
