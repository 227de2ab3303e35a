// The stick bridge on the real libusb host against the emulated stick: discovery, the claim and
// power-on, reports to key events, a busy stick, faults, unplug and re-plug, as a user meets them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Libusb/LibusbHost.h>

#include "EmulatedStick.h"
#include "Journal.h"

namespace corvane {
namespace {

using testing::EmulatedStick;
using testing::Journal;

const std::string label = "8BitDo Arcade Stick (2dc8:2004)";
// Built from label, which must stay defined above it: the constants of one file are initialised
// from top to bottom.
const std::string claimedLine = label + " claimed: ep_in 0x81 ep_out 0x01 — delivering keys";
const std::vector<std::uint8_t> powerOn(StickID::powerOn.begin(), StickID::powerOn.end());

// A vendor 2dc8 device of class 0 (the 2.4G dongle), without a product name.
const char* const dongleRecord
    = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\n"
      "N: bus/usb/001/010\nE: DEVNAME=/dev/bus/usb/001/010\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "E: BUSNUM=001\nE: DEVNUM=010\n"
      "A: busnum=1\\n\nA: devnum=10\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
      "H: descriptors=1201000200000040c82d0631000100000001"
      "09021900010100e0000904000001030000000705810308000a\n";

// An input report with these bits set in bytes 4 and 5.
std::vector<std::uint8_t> report(std::uint8_t b4, std::uint8_t b5)
{
    // Bytes that are not set stay zero, which means no key held. report(0x10, 0x04) has the type
    // in byte 0, 0x10 in byte 4 and 0x04 in byte 5, and the tests expect Space and ArrowLeft from
    // it.
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = StickID::inputReportType;
    bytes[4] = b4;
    bytes[5] = b5;
    return bytes;
}
constexpr std::uint8_t spaceBit = 0x10; // byte 4
constexpr std::uint8_t arrowLeftBit = 0x04; // byte 5

// Runs main-queue items at once, in posting order, on the posting thread.
class ImmediateMainQueue final : public MainQueue {
public:
    // The work has finished when post() returns, so a status line enters the journal before
    // whatever the posting thread logs next. The exact orders that the tests compare with story()
    // depend on this.
    void post(Work work) override { work(); }
};

class BridgeOnLibusbTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, with bridge and host both
    // null.
    void SetUp() override { ASSERT_TRUE(EmulatedStick::inMockEnvironment()) << "run under umockdev-wrapper"; }

    // Called by each test rather than by SetUp, so that a test can first add records or make the
    // claim busy and have the very first scan see it. The host is created here, after the stick
    // member, because libusb must start after the testbed exists.
    void start()
    {
        host = std::make_unique<LibusbHost>();
        StickBridge::Observers observers;
        observers.status = [this](const StickStatus& status) {
            // Indexed by the numeric value of status.kind, so the names must stay in the order of
            // its enumerators, with one name for each.
            static const char* const names[] = {"connected", "busy", "error", "searching"};
            journal.add(std::string("status ") + names[static_cast<int>(status.kind)]
                + (status.text.empty() ? "" : " " + status.text));
        };
        bridge
            = StickBridge::make([this](const std::string& line) { journal.add(line); }, [] { return true; },
                [this](ArcadeKey key, bool down) {
                    journal.add((down ? "down " : "up ") + std::string(key.name()));
                },
                *host, observerQueue, std::move(observers));
        bridge->start();
    }

    // Lines that are key events, a release or a claim, in order.
    std::vector<std::string> story() const
    {
        std::vector<std::string> lines;
        // Keeps the lines whose order matters to a user and drops the rest, such as discovery and
        // power-on lines. A claim is found by a substring because its line begins with the label;
        // the other kinds are found by their prefix.
        for (const auto& line : journal.lines()) {
            if (line.starts_with("down ") || line.starts_with("up ") || line.starts_with("stick released")
                || line.find(" claimed: ") != std::string::npos || line.starts_with("status "))
                lines.push_back(line);
        }
        return lines;
    }

    // Takes the lines as an argument so that a waitFor() predicate can count in the lines it is
    // handed.
    static int countClaims(const std::vector<std::string>& lines)
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), claimedLine));
    }
    int countClaims() const { return countClaims(journal.lines()); }

    void TearDown() override
    {
        if (HasFailure())
            for (const auto& line : journal.lines())
                std::fprintf(stderr, "  | %s\n", line.c_str());
        // The bridge was given a reference to *host, so it has to go before the host does.
        bridge.reset();
        host.reset();
    }

    // Members are built in this order and destroyed in reverse. The stick comes first so that its
    // testbed exists before libusb starts and outlasts the host.
    EmulatedStick stick;
    Journal journal;
    ImmediateMainQueue observerQueue;
    std::unique_ptr<LibusbHost> host;
    std::shared_ptr<StickBridge> bridge;
};

TEST_F(BridgeOnLibusbTest, claimsTheStickSendsPowerOnAndTurnsReportsIntoKeys)
{
    // Added before start(), so the scan meets a second device of the same vendor, which must be
    // logged and skipped, not claimed.
    stick.addRecord(dongleRecord);
    start();
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)"));
    EXPECT_TRUE(journal.contains("usb: 2dc8:2004 class 255 — 8BitDo Arcade Stick"));
    EXPECT_TRUE(journal.contains("usb: 2dc8:3106 class 0 — ?"));
    EXPECT_TRUE(journal.contains("skipping 2DC8 device of class 0 (not the Xbox stick"));
    EXPECT_EQ(countClaims(), 1);
    // An ASSERT, because the next lines read element 0.
    ASSERT_EQ(stick.writes().size(), 1u);
    EXPECT_EQ(stick.writes()[0].endpoint, 0x01);
    EXPECT_EQ(stick.writes()[0].bytes, powerOn);

    // Two bits in one report give two key events. ArrowLeft is logged before Space, so once "down
    // Space" is there both are.
    stick.sendReport(report(spaceBit, arrowLeftBit));
    ASSERT_TRUE(journal.waitForLine("down Space"));
    // Space stays set and ArrowLeft drops out, so the only new event is "up ArrowLeft"; a repeated
    // "down Space" would break the story below.
    stick.sendReport(report(spaceBit, 0));
    ASSERT_TRUE(journal.waitForLine("up ArrowLeft"));
    EXPECT_EQ(story(),
        (std::vector<std::string> {
            claimedLine, "status connected " + label, "down ArrowLeft", "down Space", "up ArrowLeft"}));
}

TEST_F(BridgeOnLibusbTest, unplugReleasesHeldKeysOnceAndReplugClaimsAgain)
{
    start();
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)"));
    // A passing bus error is retried by the read loop: the next report still arrives.
    stick.failRead(EPROTO);
    // Scripted answers are used in order, one for each read: EPROTO finishes the first and this
    // report the next. "down Space" therefore proves that the bridge read again after the fault.
    stick.sendReport(report(spaceBit, 0));
    ASSERT_TRUE(journal.waitForLine("down Space"));

    stick.unplug();
    ASSERT_TRUE(journal.waitForLine("status searching"));
    stick.plug();
    ASSERT_TRUE(journal.waitFor([](const auto& lines) {
        return std::count(lines.begin(), lines.end(), "status connected " + label) == 2;
    }));
    ASSERT_TRUE(stick.waitUntil([&] { return stick.writes().size() == 2; })) << "power-on again";
    EXPECT_EQ(stick.writes()[1].bytes, powerOn);
    // Space was held when the stick went, so one "up Space" must come before the release line. The
    // EPROTO fault leaves no trace in the story.
    EXPECT_EQ(story(),
        (std::vector<std::string> {claimedLine, "status connected " + label, "down Space", "up Space",
            "stick released: stick unplugged", "status searching", claimedLine,
            "status connected " + label}));
    // One reconnect belongs to the first claim; the second claim is still held at this point.
    EXPECT_TRUE(stick.waitUntil([&] { return stick.driverReconnects() == 1; }))
        << "the kernel's driver got the stick back in between";
}

TEST_F(BridgeOnLibusbTest, aDepartureWithNoFailedReadFirstIsAnUnplugToo)
{
    start();
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)"));
    stick.sendReport(report(spaceBit, arrowLeftBit));
    ASSERT_TRUE(journal.waitForLine("down Space"));
    // A read must already be waiting when the stick departs. One submitted afterwards would be
    // answered with ENODEV, and the claim could then end through a failed read instead of the
    // departure.
    ASSERT_TRUE(stick.waitUntil([&] { return stick.pendingInTransfers() == 1; })) << "the next read waits";

    // Only the host's departure news can end this claim: the read never fails.
    stick.depart();
    ASSERT_TRUE(journal.waitForLine("status searching")) << "the departure did not end the claim";
    EXPECT_EQ(story(),
        (std::vector<std::string> {claimedLine, "status connected " + label, "down ArrowLeft", "down Space",
            "up ArrowLeft", "up Space", "stick released: stick unplugged", "status searching"}));
    // A discard moves the transfer from the pending queue to the reapable one, so the two counts
    // change together.
    EXPECT_TRUE(stick.waitUntil([&] { return stick.discards() == 1 && stick.pendingInTransfers() == 0; }))
        << "the waiting read is cancelled by the teardown";
    EXPECT_TRUE(stick.waitUntil([&] { return stick.driverReconnects() == 1; }))
        << "the kernel's driver got the stick back";

    stick.plug();
    ASSERT_TRUE(
        journal.waitFor([](const auto& lines) { return countClaims(lines) == 2; }, std::chrono::seconds(20)));
    // The departure released Space, so the same bit counts as a new press and gives a second "down
    // Space".
    stick.sendReport(report(spaceBit, 0));
    ASSERT_TRUE(journal.waitFor(
        [](const auto& lines) { return std::count(lines.begin(), lines.end(), "down Space") == 2; }));
    EXPECT_EQ(journal.count("stick released: stick unplugged"), 1);
}

TEST_F(BridgeOnLibusbTest, aStickHeldByAnotherProgramIsBusyAndRetried)
{
    // Set before start(), so the first claim is already refused with EBUSY.
    stick.setClaimBusy(true);
    start();
    ASSERT_TRUE(journal.waitForLine("status busy " + label));
    EXPECT_TRUE(journal.contains(label + " is held by another program (exclusive access) — retrying in 5 s"));
    stick.setClaimBusy(false);
    // The bridge announces a retry in 5 s, so the wait has to be well above that.
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)", std::chrono::seconds(20)));
    EXPECT_EQ(countClaims(), 1);
}

TEST_F(BridgeOnLibusbTest, aStalledReadEndsTheClaimAndTheRescanClaimsTheClearedStickAgain)
{
    start();
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)"));
    stick.sendReport(report(spaceBit, 0));
    ASSERT_TRUE(journal.waitForLine("down Space"));
    // Unlike the EPROTO in the unplug test, which is retried within the claim, EPIPE must end the
    // claim.
    stick.failRead(EPIPE);
    ASSERT_TRUE(journal.waitForLine("stick released: read error 0xe000404f"));
    ASSERT_TRUE(
        journal.waitFor([](const auto& lines) { return countClaims(lines) == 2; }, std::chrono::seconds(20)));
    // Byte 4 is zero, yet no second "up Space" may follow: the release already let the key go, and
    // the new claim starts with no key held.
    stick.sendReport(report(0, arrowLeftBit));
    ASSERT_TRUE(journal.waitForLine("down ArrowLeft"));
    EXPECT_EQ(story(),
        (std::vector<std::string> {claimedLine, "status connected " + label, "down Space", "up Space",
            "stick released: read error 0xe000404f", "status searching", claimedLine,
            "status connected " + label, "down ArrowLeft"}));
}

TEST_F(BridgeOnLibusbTest, aReadFailingBecauseTheStickVanishedIsAnUnplugOnce)
{
    start();
    ASSERT_TRUE(journal.waitForLine("power-on sent (5 bytes)"));
    stick.sendReport(report(spaceBit, 0));
    ASSERT_TRUE(journal.waitForLine("down Space"));
    stick.failRead(ENODEV);
    ASSERT_TRUE(journal.waitForLine("stick released: "));
    // The departure that follows on a real bus changes nothing more.
    ASSERT_TRUE(stick.waitUntil([&] { return stick.driverReconnects() == 1; })) << "closed first";
    // The claim is already over, so this removal must add neither a second release line nor a
    // second "up Space"; the counts below check both.
    stick.unplug();
    stick.plug();
    ASSERT_TRUE(
        journal.waitFor([](const auto& lines) { return countClaims(lines) == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(journal.count("stick released: stick unplugged"), 1);
    EXPECT_EQ(journal.count("up Space"), 1);
    // Guards the two indexes below. The story begins with the claim, "status connected" and "down
    // Space", which puts the key release at 3 and the stick release at 4.
    ASSERT_GE(story().size(), 5u);
    EXPECT_EQ(story()[3], "up Space");
    EXPECT_EQ(story()[4], "stick released: stick unplugged");
}

} // namespace
} // namespace corvane
