// The claim: exclusive open, interface 0 (configuring when needed), endpoints, pipes, power-on, and
// every failure with its line, its status, what it gives back and its retry 5 s later.
#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

using Claim = BridgeTest;
using Mode = SimulatedHost::Interface0::Mode;

// Ends the log lines of failed claims; the statuses are compared without it.
const std::string retry = " — retrying in 5 s";

// The claim with nothing in its way. The tables further down change one thing about this stick at
// a time and expect these same lines up to the point where the change bites.
TEST_F(Claim, ClaimsPowersOnAndStartsReading)
{
    const auto id = host->plug(SimulatedHost::arcadeStick());
    start();
    EXPECT_EQ(take(), (Lines {stickUsbLine, "host: open 1", claimedLine, powerOnLine}));
    EXPECT_EQ(takeStatuses(), std::vector {StickStatus::connected(stickLabel)});
    // These are the 5 bytes that the power-on line counts.
    EXPECT_EQ(host->writes(id), (std::vector<std::vector<std::uint8_t>> {{0x05, 0x20, 0x00, 0x01, 0x00}}));
    EXPECT_EQ(host->pendingReads(id), 1);
    EXPECT_EQ(host->lastReadLength(id), 64u);
    // Interface 0 was there from the start, so the device is not configured again.
    EXPECT_EQ(host->configureCount(id), 0);
    EXPECT_EQ(bridge->packets(), 0);
    EXPECT_EQ(host->counts().openDevices, 1);
}

// After configuring, the bridge looks for interface 0 with a pause of 100 ms before each try and
// gives up after 30 tries. Found at the first try it has paused 100 ms; found at the thirtieth, or
// not at all, 30 times 100 ms, which is 3000 ms.
TEST_F(Claim, WaitsForInterfaceZeroAfterConfiguring)
{
    struct Case {
        const char* what;
        SimulatedHost::Interface0 interface0;
        int configures;
        std::chrono::milliseconds paused;
        bool claimed;
    };
    const Case cases[] = {
        {"configured before", {Mode::present, 0}, 0, 0ms, true},
        {"appears once configured", {Mode::afterConfigure, 0}, 1, 100ms, true},
        {"appears at the last try", {Mode::afterLookups, 30}, 1, 3000ms, true},
        {"appears one try too late", {Mode::afterLookups, 31}, 1, 3000ms, false},
        {"never appears", {Mode::never, 0}, 1, 3000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        auto profile = SimulatedHost::arcadeStick();
        profile.interface0 = c.interface0;
        const auto id = host->plug(profile);
        // Read after fresh(), which replaces the clock along with the host.
        const auto before = clock->now();
        // start() runs the queue for 0 ms, so whatever the clock moves comes from the bridge's own
        // pauses.
        start();
        EXPECT_EQ(clock->now() - before, c.paused); // the pauses hold up the queue, in virtual time
        EXPECT_EQ(host->configureCount(id), c.configures);
        Lines expected {stickUsbLine, "host: open 1"};
        if (c.configures) expected.push_back("host: configure 1");
        if (c.claimed) {
            expected.insert(expected.end(), {claimedLine, powerOnLine});
        } else {
            // The device was opened but no interface was, so the device is the one thing to
            // destroy.
            expected.insert(expected.end(),
                {"log: setup failed: interface 0 did not appear after configuring the device" + retry,
                    "host: destroy device 1"});
        }
        EXPECT_EQ(take(), expected);
    }
}

// The product id decides about a note and nothing else. 2004 and 2005 pass silently, 1234 is
// noted, and a device that tells no id is treated as 0000; all four are opened and claimed.
TEST_F(Claim, NotesUnexpectedProductIDsAndClaimsAllTheSame)
{
    struct Case {
        std::optional<std::int64_t> productID;
        std::optional<std::string> note;
        std::string label;
    };
    const Case cases[] = {
        {0x2004, {}, "8BitDo Arcade Stick (2dc8:2004)"},
        {0x2005, {}, "8BitDo Arcade Stick (2dc8:2005)"},
        {0x1234, "log: note: unexpected product id 1234; trying anyway", "8BitDo Arcade Stick (2dc8:1234)"},
        {{}, "log: note: unexpected product id 0000; trying anyway", "8BitDo Arcade Stick (2dc8:0000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        auto profile = SimulatedHost::arcadeStick();
        profile.productID = c.productID;
        // Without a product name the label falls back to a fixed one, so the labels of the rows
        // differ in the id alone.
        profile.productName.reset();
        host->plug(profile);
        start();
        Lines lines = take();
        // Erasing the first element of an empty vector is undefined, so the test has to stop here
        // if the lines are missing.
        ASSERT_GE(lines.size(), 2u);
        lines.erase(lines.begin()); // the usb line
        Lines expected;
        if (c.note) expected.push_back(*c.note);
        expected.insert(expected.end(),
            {"host: open 1", "log: " + c.label + " claimed: ep_in 0x81 ep_out 0x01 — delivering keys",
                powerOnLine});
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(takeStatuses(), std::vector {StickStatus::connected(c.label)});
    }
}

// The top bit of an endpoint address gives its direction (0x81 is IN, 0x01 is OUT). The last
// endpoint listed for a direction wins, its transfer type plays no part, and without one of each
// the setup fails.
TEST_F(Claim, ChoosesTheLastEndpointOfEachDirectionAndSizesTheBuffer)
{
    struct Case {
        const char* what;
        std::vector<EndpointDescriptor> endpoints;
        std::string claimLine; // empty: no pair
        std::size_t bufferLength;
    };
    const std::string noPair = "";
    // The buffer is as long as the chosen IN endpoint's packet size, but at least 64: 32 gives 64,
    // 65 gives 65, and with 0x81 and 0x83 on offer the later 0x83 gives its 128. The OUT
    // endpoint's size has no say: 8 beside 0xFFFF still gives 65535.
    const Case cases[] = {
        {"32-byte packets", {{0x81, 3, 32, 1}, {0x01, 3, 32, 1}}, "ep_in 0x81 ep_out 0x01", 64},
        {"64-byte packets", {{0x81, 3, 64, 1}, {0x01, 3, 64, 1}}, "ep_in 0x81 ep_out 0x01", 64},
        {"65-byte packets", {{0x81, 3, 65, 1}, {0x01, 3, 64, 1}}, "ep_in 0x81 ep_out 0x01", 65},
        {"512-byte packets", {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}, "ep_in 0x81 ep_out 0x02", 512},
        {"the whole 16-bit field", {{0x81, 2, 0xFFFF, 0}, {0x02, 2, 8, 0}}, "ep_in 0x81 ep_out 0x02", 65535},
        {"two IN endpoints", {{0x81, 3, 64, 1}, {0x01, 3, 64, 1}, {0x83, 3, 128, 1}},
            "ep_in 0x83 ep_out 0x01", 128},
        {"two OUT endpoints", {{0x02, 3, 64, 1}, {0x81, 3, 64, 1}, {0x01, 3, 64, 1}},
            "ep_in 0x81 ep_out 0x01", 64},
        {"OUT first, type ignored", {{0x01, 0, 64, 1}, {0x82, 1, 64, 1}}, "ep_in 0x82 ep_out 0x01", 64},
        {"only IN", {{0x81, 3, 64, 1}, {0x83, 3, 64, 1}}, noPair, 0},
        {"only OUT", {{0x01, 3, 64, 1}}, noPair, 0},
        {"no endpoint", {}, noPair, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        auto profile = SimulatedHost::arcadeStick();
        profile.endpoints = c.endpoints;
        const auto id = host->plug(profile);
        start();
        const Lines lines = take();
        // The usb line and the open come first, so index 2 is the outcome of the claim; the
        // assertion guards that access.
        ASSERT_GE(lines.size(), 3u);
        if (c.claimLine.empty()) {
            EXPECT_EQ(lines[2], "log: setup failed: interface 0 has no IN+OUT endpoint pair" + retry);
            EXPECT_EQ(
                takeStatuses(), std::vector {StickStatus::error("interface 0 has no IN+OUT endpoint pair")});
        } else {
            EXPECT_EQ(lines[2], "log: " + stickLabel + " claimed: " + c.claimLine + " — delivering keys");
            // The length the host was asked to read shows the buffer size from outside the bridge.
            EXPECT_EQ(host->lastReadLength(id), c.bufferLength);
        }
    }
}

// Each row breaks one step of the claim and names the lines, the one status and the clean-up that
// must follow. The retry is then checked to the millisecond.
TEST_F(Claim, EachFailureLogsReportsGivesBackAndRetriesIn5s)
{
    const UsbError fault {UsbErrorCode::ioError, "the stick did not answer"};
    struct Case {
        const char* what;
        std::function<void(SimulatedHost::DeviceProfile&)> change;
        // Set apart from the profile changes because the host needs the device's id for it, which
        // exists only after plugging.
        bool failPowerOnEnqueue;
        Lines expected; // after the usb line and the open
        StickStatus status;
    };
    const std::string setupFailed = "log: setup failed: the stick did not answer" + retry;
    // A refused open leaves nothing to destroy, while a failure after it ends with the device
    // destroyed. The open line shows the platform's own name of the failure if there is one,
    // otherwise the code in hex. When the power-on cannot be queued the claimed line is already
    // out, yet the only status is the error: connected is not posted first.
    const Case cases[] = {
        {"held by another program",
            [](auto& s) {
                s.openError = UsbError {UsbErrorCode::exclusiveAccess, "exclusive access"};
            },
            false, {"log: " + stickLabel + " is held by another program (exclusive access)" + retry},
            StickStatus::busy(stickLabel)},
        {"open refused otherwise",
            [](auto& s) {
                s.openError = UsbError {UsbErrorCode::notPermitted, "no permission to open it"};
            },
            false, {"log: open failed: no permission to open it (0xe00002e2)" + retry},
            StickStatus::error(
                "cannot open the stick: no permission to open it", UsbErrorCode::notPermitted)},
        {"open refused with the platform's name of the failure",
            [](auto& s) {
                s.openError
                    = UsbError {UsbErrorCode::notPrivileged, "permission denied", "LIBUSB_ERROR_ACCESS"};
            },
            false, {"log: open failed: permission denied (LIBUSB_ERROR_ACCESS)" + retry},
            StickStatus::error("cannot open the stick: permission denied", UsbErrorCode::notPrivileged)},
        {"configure fails",
            [&](auto& s) {
                s.interface0 = {Mode::afterConfigure, 0};
                s.configureError = fault;
            },
            false, {"host: configure 1", setupFailed, "host: destroy device 1"},
            StickStatus::error(fault.description)},
        {"interface cannot be opened", [&](auto& s) { s.interfaceError = fault; }, false,
            {setupFailed, "host: destroy device 1"}, StickStatus::error(fault.description)},
        {"IN pipe cannot be opened", [&](auto& s) { s.pipeErrors[0x81] = fault; }, false,
            {setupFailed, "host: destroy device 1"}, StickStatus::error(fault.description)},
        {"OUT pipe cannot be opened", [&](auto& s) { s.pipeErrors[0x01] = fault; }, false,
            {setupFailed, "host: destroy device 1"}, StickStatus::error(fault.description)},
        {"power-on cannot be queued", [](auto&) {}, true,
            {claimedLine, setupFailed, "host: destroy device 1"}, StickStatus::error(fault.description)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        auto profile = SimulatedHost::arcadeStick();
        c.change(profile);
        const auto id = host->plug(profile);
        if (c.failPowerOnEnqueue) host->failNextEnqueue(id, 0x01, fault);
        start();
        Lines expected {stickUsbLine, "host: open 1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(take(), expected);
        EXPECT_EQ(takeStatuses(), std::vector {c.status});
        expectNothingHeld(); // the entry, the device, the interface and the pipes are all given back

        // 4999 ms and then 1 ms put the rescan at exactly 5 s: a moment earlier the count must
        // still be 1.
        run(4999ms);
        EXPECT_EQ(host->openAttempts(id), 1);
        run(1ms);
        EXPECT_EQ(host->openAttempts(id), 2) << "the rescan tries again";
        // The enqueue failure was armed for one call, so the second attempt succeeds; the faults
        // in the other rows stay in the profile.
        if (c.failPowerOnEnqueue) {
            EXPECT_EQ(takeStatuses(), std::vector {StickStatus::connected(stickLabel)});
        }
    }
}

TEST_F(Claim, BusyStickIsClaimedOnceTheOtherProgramLetsGo)
{
    auto profile = SimulatedHost::arcadeStick();
    profile.openError = UsbError {UsbErrorCode::exclusiveAccess, "exclusive access"};
    const auto id = host->plug(profile);
    start();
    run(10s);
    // Attempts at 0, 5 and 10 s.
    EXPECT_EQ(host->openAttempts(id), 3);
    host->setOpenError(id, std::nullopt);
    run(5s);
    // Three refused attempts gave a single busy status, because a status equal to the last is not
    // posted again.
    EXPECT_EQ(
        takeStatuses(), (std::vector {StickStatus::busy(stickLabel), StickStatus::connected(stickLabel)}));
    EXPECT_EQ(host->pendingReads(id), 1);
}

// Here the write is queued and fails when it completes. That is logged and no more, unlike a write
// that cannot be queued, which ends the claim.
TEST_F(Claim, FailedPowerOnWriteLeavesTheSessionRunning)
{
    auto profile = SimulatedHost::arcadeStick();
    profile.writeStatus = UsbErrorCode::notResponding;
    const auto id = host->plug(profile);
    start();
    EXPECT_EQ(take(),
        (Lines {stickUsbLine, "host: open 1", claimedLine, "log: power-on write failed (0xe00002ed)"}));
    EXPECT_EQ(takeStatuses(), std::vector {StickStatus::connected(stickLabel)});
    // A key press getting through shows that the read loop runs without the power-on.
    send(id, {.b4 = Bit::space});
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::space, true)});
    EXPECT_EQ(host->pendingReads(id), 1);
}

TEST_F(Claim, OnlyTheTerminatedMessageEndsTheSession)
{
    const auto id = startClaimed();
    host->sendInterest(id, 0xE0000130); // some other message
    run(5s);
    EXPECT_TRUE(take().empty());
    host->sendInterest(id, serviceIsTerminated);
    run();
    // The interface goes before the device it belongs to, and the released line comes last.
    EXPECT_EQ(take(),
        (Lines {
            "host: destroy interface 1", "host: destroy device 1", "log: stick released: stick unplugged"}));
}

} // namespace
} // namespace corvane::testing
