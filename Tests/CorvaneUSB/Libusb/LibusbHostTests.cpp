// The libusb host through the host interface, against the emulated stick: discovery, the exclusive
// claim, the power-on write, reads and their faults, unplug and re-plug, and destroy.
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <CorvaneUSB/Libusb/LibusbHost.h>

#include "EmulatedStick.h"
#include "Journal.h"

namespace corvane {
namespace {

using testing::EmulatedStick;
using testing::Journal;

// Runs LibusbHost against an emulated stick, once for each way of handling events, and checks what
// a user of the host interface sees. A test starts the host, usually claims the stick on the
// host's queue, then makes the stick answer, fail or leave. Completions and messages become
// journal lines that the test thread waits for, while the stick's own counters show what reached
// the device. Claimed objects are dropped on the queue too, by assigning an empty Claim there.
const std::vector<std::uint8_t> powerOn = {0x05, 0x20, 0x00, 0x01, 0x00};

// Writes eight lowercase digits without a prefix, the form codes take in journal lines: success
// reads 00000000.
std::string hex(UsbStatus code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(code));
    return text;
}

// Runs `work` on the host's queue and returns its result.
template <class Work> auto onQueue(UsbHost& host, Work work) -> decltype(work())
{
    using Result = decltype(work());
    // The posted item shares ownership of the promise, so the promise outlives set_value even if
    // the waiting thread wakes and returns first. `work` can be captured by reference because this
    // function does not return before it has run.
    auto done = std::make_shared<std::promise<Result>>();
    auto future = done->get_future();
    host.queue().post([&work, done] {
        // A promise of void takes no value, so the work has to be called on its own before the
        // promise is fulfilled.
        if constexpr (std::is_void_v<Result>) {
            work();
            done->set_value();
        } else {
            done->set_value(work());
        }
    });
    // Returning after a timeout would leave the queued item with a reference to a `work` that no
    // longer exists, so the whole process stops instead.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    return future.get();
}

// One claimed stick: the device, interface 0 and its two pipes, made on the queue.
struct Claim {
    // Assigning an empty Claim replaces the members in this order, so the device goes first and
    // the pipes last; leaving scope would destroy them in the reverse order.
    std::unique_ptr<UsbDevice> device;
    std::unique_ptr<UsbInterface> interface;
    std::unique_ptr<UsbPipe> in;
    std::unique_ptr<UsbPipe> out;
};

class LibusbHostTest : public ::testing::TestWithParam<LibusbHost::EventHandling> {
protected:
    void SetUp() override { ASSERT_TRUE(EmulatedStick::inMockEnvironment()) << "run under umockdev-wrapper"; }

    void startHost()
    {
        host = std::make_unique<LibusbHost>(GetParam());
        // An ASSERT in here leaves only the lambda, not the test. After such a failure `initial`
        // stays empty, stickService returns null, and the test stops or fails at its own check.
        onQueue(*host, [&] {
            ASSERT_TRUE(host->startNotifications().ok());
            auto attached = host->addArrivalNotification([this](ServiceList arrived) {
                for (auto& service : arrived)
                    arrivals.push_back(service);
                // Added after the services are stored, so a test woken by "arrival" finds them in
                // `arrivals`.
                journal.add("arrival");
            });
            ASSERT_TRUE(attached.ok()) << attached.error().description;
            // Devices present at the start come back from the call itself; the hook above is for
            // those that arrive later. The test thread may read `initial` directly, since onQueue
            // returns only after this assignment.
            initial = attached.value();
        });
    }

    // Returns the first service with the stick's vendor id, or null if there is none. After a
    // re-plug it must be given `arrivals`, because `initial` still holds the service from before.
    std::shared_ptr<UsbService> stickService(const ServiceList& services)
    {
        for (const auto& service : services)
            if (service->vendorID() == 0x2dc8) return service;
        return nullptr;
    }

    Claim claim(std::shared_ptr<UsbService> service)
    {
        // The device, the interface and both pipes are opened in one queue item, each from the
        // object before it.
        return onQueue(*host, [&] {
            Claim result;
            auto device = service->openExclusive([this](std::uint32_t message) {
                journal.add(message == serviceIsTerminated ? "terminated" : "message " + hex(message));
            });
            EXPECT_TRUE(device.ok()) << (device.ok() ? "" : device.error().description);
            // An empty Claim tells the caller that opening failed, which is why the tests check
            // `in` after claiming.
            if (!device.ok()) return result;
            result.device = std::move(device.value());
            auto entry = service->childInterface(0);
            EXPECT_NE(entry, nullptr);
            auto interface = result.device->openInterface(entry);
            EXPECT_TRUE(interface.ok());
            result.interface = std::move(interface.value());
            // The top bit of a USB endpoint address gives the direction: 0x81 is endpoint 1
            // towards the host, 0x01 is endpoint 1 towards the device.
            result.in = std::move(result.interface->copyPipe(0x81).value());
            result.out = std::move(result.interface->copyPipe(0x01).value());
            return result;
        });
    }

    // Queues a read into `buffer`; its completion goes to the journal as "read <name> <code> <count>".
    void read(Claim& stick, std::vector<std::uint8_t>& buffer, const std::string& name)
    {
        // This returns once the read is queued, not when it completes, so `buffer` must outlive
        // the read, and `name` is copied into the completion. A read named "first" that brings 18
        // bytes is logged as "read first 00000000 18".
        onQueue(*host, [&] {
            auto queued = stick.in->enqueue(buffer, [this, name](UsbStatus status, std::size_t count) {
                journal.add("read " + name + " " + hex(status) + " " + std::to_string(count));
            });
            EXPECT_TRUE(queued.ok());
        });
    }

    void destroy(Claim& stick)
    {
        // The interface is destroyed before the device it was opened from. The objects themselves
        // remain until the Claim is emptied, and a test with a read pending waits for its aborted
        // completion in between.
        onQueue(*host, [&] {
            stick.interface->destroy();
            stick.device->destroy();
        });
    }

    void TearDown() override
    {
        // The host goes first, while the journal and the lists that its hooks write to still
        // exist.
        host.reset();
        initial.clear();
        arrivals.clear();
    }

    EmulatedStick stick;
    Journal journal;
    std::unique_ptr<LibusbHost> host;
    ServiceList initial;
    ServiceList arrivals; // touched on the queue only
};

TEST_P(LibusbHostTest, listsAttachedDevicesWithDescriptorPropertiesAndTheSysfsProductName)
{
    // Added before the host starts, so that it belongs to the initial list. It gives the listing a
    // second device, one with no product attribute.
    stick.addRecord(
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
        "N: bus/usb/001/009\nE: DEVNAME=/dev/bus/usb/001/009\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: "
        "BUSNUM=001\nE: DEVNUM=009\n"
        "A: busnum=1\\n\nA: devnum=9\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
        "H: "
        "descriptors="
        "12010002090000400100020000010000000109021900010100e0000904000001090000000705810301000c\n");
    startHost();
    ASSERT_EQ(initial.size(), 2u);
    auto service = stickService(initial);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->productID(), 0x2004);
    EXPECT_EQ(service->deviceClass(), 0xff);
    EXPECT_EQ(service->productName(), "8BitDo Arcade Stick");
    EXPECT_NE(onQueue(*host, [&] { return service->childInterface(0); }), nullptr);
    EXPECT_EQ(onQueue(*host, [&] { return service->childInterface(1); }), nullptr);

    // The test does not rely on the order of the list: the hub is whichever of the two is not the
    // stick.
    std::shared_ptr<UsbService> hub = initial[0] == service ? initial[1] : initial[0];
    EXPECT_EQ(hub->vendorID(), 0x0001);
    EXPECT_EQ(hub->productID(), 0x0002);
    EXPECT_EQ(hub->deviceClass(), 9);
    EXPECT_EQ(hub->productName(), std::nullopt) << "no product attribute";
    EXPECT_EQ(stick.claims(), 0) << "listing opens nothing";
}

TEST_P(LibusbHostTest, claimsInterfaceZeroSendsPowerOnAndReadsReports)
{
    startHost();
    auto service = stickService(initial);
    ASSERT_NE(service, nullptr);
    Claim claimed = claim(service);
    ASSERT_TRUE(claimed.in && claimed.out);
    EXPECT_EQ(stick.claims(), 1);

    const auto endpoints = claimed.interface->endpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].address, 0x81);
    // The low two bits of a USB endpoint's attributes hold the transfer type; the mask keeps the
    // other bits out of the comparison.
    EXPECT_EQ(endpoints[0].attributes & 3, 3) << "interrupt";
    EXPECT_EQ(endpoints[0].maxPacketSize, 64);
    EXPECT_EQ(endpoints[1].address, 0x01);

    // A local copy that outlives the write awaited below, while `powerOn` stays as the reference
    // for what the stick received.
    std::vector<std::uint8_t> packet = powerOn;
    onQueue(*host, [&] {
        auto queued = claimed.out->enqueue(packet, [this](UsbStatus status, std::size_t count) {
            journal.add("write " + hex(status) + " " + std::to_string(count));
        });
        EXPECT_TRUE(queued.ok());
    });
    // Success, with all five bytes of the packet counted.
    ASSERT_TRUE(journal.waitForLine("write 00000000 5"));
    ASSERT_EQ(stick.writes().size(), 1u);
    EXPECT_EQ(stick.writes()[0].endpoint, 0x01);
    EXPECT_EQ(stick.writes()[0].bytes, powerOn);

    std::vector<std::uint8_t> buffer(64);
    // Eighteen bytes for a 64-byte buffer: a short read is a success whose count is 18, and only
    // those first bytes are compared.
    const std::vector<std::uint8_t> report
        = {0x20, 0x00, 0x07, 0x0e, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    read(claimed, buffer, "first");
    stick.sendReport(report);
    ASSERT_TRUE(journal.waitForLine("read first 00000000 18"));
    EXPECT_TRUE(std::equal(report.begin(), report.end(), buffer.begin()));

    // A read the stick never answers is cancelled by destroy and completes as aborted.
    read(claimed, buffer, "pending");
    // The read must have reached the stick before destroy, or there would be no transfer to
    // discard and the count of one below would not hold.
    ASSERT_TRUE(stick.waitUntil([&] { return stick.pendingInTransfers() == 1; }));
    destroy(claimed);
    ASSERT_TRUE(journal.waitForLine("read pending " + hex(UsbErrorCode::aborted) + " 0"));
    // Both counters are waited for, not read once, so the test does not depend on whether they
    // change before or after the aborted completion.
    EXPECT_TRUE(stick.waitUntil([&] { return stick.releases() == 1 && stick.driverReconnects() == 1; }))
        << "interface 0 released and given back to the kernel's driver";
    EXPECT_EQ(stick.discards(), 1);
    // A claim ended by its own user sends no terminated message; that is kept for a device that
    // goes away.
    EXPECT_EQ(journal.count("terminated"), 0);
    onQueue(*host, [&] { claimed = Claim {}; });
}

TEST_P(LibusbHostTest, aClaimRefusedBecauseAnotherProgramHoldsTheStickIsExclusiveAccess)
{
    stick.setClaimBusy(true);
    startHost();
    auto service = stickService(initial);
    ASSERT_NE(service, nullptr);
    // The refusal already comes out of openExclusive, before any interface is opened through the
    // device.
    auto refused = onQueue(*host, [&] { return service->openExclusive([](std::uint32_t) {}); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, UsbErrorCode::exclusiveAccess);

    stick.setClaimBusy(false);
    // The same service object is used again: a refused claim does not use it up, and no new
    // arrival is needed.
    Claim claimed = claim(service);
    EXPECT_TRUE(claimed.in) << "the next try claims it";
    onQueue(*host, [&] { claimed = Claim {}; });
}

TEST_P(LibusbHostTest, readFaultsMapToTheirReturnCodes)
{
    startHost();
    Claim claimed = claim(stickService(initial));
    ASSERT_TRUE(claimed.in);
    struct Case {
        int error;
        UsbStatus code;
    };
    // EPROTO, EILSEQ and ETIME share one code because libusb reports all three as
    // LIBUSB_TRANSFER_ERROR.
    const Case cases[] = {
        {EPIPE, UsbErrorCode::pipeStalled},
        {EPROTO, UsbErrorCode::notResponding},
        {EILSEQ, UsbErrorCode::notResponding},
        {ETIME, UsbErrorCode::notResponding},
        {EOVERFLOW, UsbErrorCode::overrun},
    };
    std::vector<std::uint8_t> buffer(64);
    for (const Case& fault : cases) {
        // The journal keeps earlier lines, so each fault needs a name of its own; EPIPE, 32 on
        // Linux, gives "errno32".
        const std::string name = "errno" + std::to_string(fault.error);
        read(claimed, buffer, name);
        stick.failRead(fault.error);
        // The wait leaves the code out and the next line checks it, so a wrong code fails at once
        // instead of after the guard time.
        EXPECT_TRUE(journal.waitForLine("read " + name + " ")) << name;
        EXPECT_TRUE(journal.contains("read " + name + " " + hex(fault.code) + " 0")) << name;
    }
    // The list has exactly one entry, so the stall cleared the halt and the four other faults did
    // not.
    EXPECT_EQ(stick.clearedHalts(), std::vector<std::uint8_t> {0x81}) << "a stalled endpoint is cleared";
    // The same pipe must still deliver after all five faults, without a new claim.
    read(claimed, buffer, "after");
    stick.sendReport({0x20, 0x00, 0x01});
    EXPECT_TRUE(journal.waitForLine("read after 00000000 3"));
    EXPECT_EQ(journal.count("terminated"), 0);
    destroy(claimed);
    onQueue(*host, [&] { claimed = Claim {}; });
}

TEST_P(LibusbHostTest, aReadFailingBecauseTheDeviceVanishedIsHeldUntilDestroy)
{
    startHost();
    Claim claimed = claim(stickService(initial));
    ASSERT_TRUE(claimed.in);
    std::vector<std::uint8_t> buffer(64);
    read(claimed, buffer, "vanished");
    stick.failRead(ENODEV);
    // ENODEV brings the terminated message in place of a completion, unlike the faults in the test
    // above.
    ASSERT_TRUE(journal.waitForLine("terminated"));
    // Queueing still succeeds after the device is gone; the helper expects ok, and the read is
    // merely kept back.
    read(claimed, buffer, "later");
    EXPECT_EQ(stick.pendingInTransfers(), 0) << "nothing more reaches a vanished device";
    EXPECT_FALSE(journal.contains("read ")) << "held back";

    destroy(claimed);
    // Waits look at past lines too, so the two reads may complete in either order.
    ASSERT_TRUE(journal.waitForLine("read later"));
    ASSERT_TRUE(journal.waitForLine("read vanished"));
    EXPECT_EQ(journal.count("read vanished " + hex(UsbErrorCode::aborted) + " 0"), 1);
    EXPECT_EQ(journal.count("read later " + hex(UsbErrorCode::aborted) + " 0"), 1);
    EXPECT_EQ(journal.count("terminated"), 1);
    onQueue(*host, [&] { claimed = Claim {}; });
}

TEST_P(LibusbHostTest, unplugTerminatesOnceAndReplugArrivesAgain)
{
    startHost();
    Claim claimed = claim(stickService(initial));
    ASSERT_TRUE(claimed.in);
    std::vector<std::uint8_t> buffer(64);
    read(claimed, buffer, "pending");
    ASSERT_TRUE(stick.waitUntil([&] { return stick.pendingInTransfers() == 1; }));

    stick.unplug();
    ASSERT_TRUE(journal.waitForLine("terminated"));
    // The user hears of the loss through the terminated message first; the read's own completion
    // follows only after destroy.
    EXPECT_FALSE(journal.contains("read pending")) << "held until destroy";
    destroy(claimed);
    ASSERT_TRUE(journal.waitForLine("read pending " + hex(UsbErrorCode::aborted) + " 0"));
    onQueue(*host, [&] { claimed = Claim {}; });

    stick.plug();
    ASSERT_TRUE(journal.waitForLine("arrival"));
    // `arrivals` belongs to the queue, so the search through it runs there as well.
    auto again = onQueue(*host, [&] { return stickService(arrivals); });
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->productName(), "8BitDo Arcade Stick");
    Claim reclaimed = claim(again);
    EXPECT_TRUE(reclaimed.in);
    // The counters and the journal run on through the re-plug: two claims in all, but a single
    // terminated message, from the first one.
    EXPECT_EQ(stick.claims(), 2);
    EXPECT_EQ(journal.count("terminated"), 1) << "the departure after the failed read adds nothing";
    EXPECT_EQ(journal.count("arrival"), 1);
    onQueue(*host, [&] { reclaimed = Claim {}; });
}

TEST_P(LibusbHostTest, aDepartureAloneTerminatesOnceAndDestroyCancelsThePendingRead)
{
    startHost();
    Claim claimed = claim(stickService(initial));
    ASSERT_TRUE(claimed.in);
    std::vector<std::uint8_t> buffer(64);
    read(claimed, buffer, "pending");
    ASSERT_TRUE(stick.waitUntil([&] { return stick.pendingInTransfers() == 1; }));

    // Here the pending read does not fail, so the terminated message has to come from the
    // departure alone. The transfer is still live, which is why destroy must discard it, release
    // the interface and reconnect the driver.
    stick.depart();
    ASSERT_TRUE(journal.waitForLine("terminated")) << "the departure sent no terminated message";
    EXPECT_FALSE(journal.contains("read pending")) << "the read is still with the device";
    destroy(claimed);
    ASSERT_TRUE(journal.waitForLine("read pending " + hex(UsbErrorCode::aborted) + " 0"));
    EXPECT_EQ(stick.discards(), 1);
    EXPECT_TRUE(stick.waitUntil([&] { return stick.releases() == 1 && stick.driverReconnects() == 1; }));
    EXPECT_EQ(journal.count("terminated"), 1);
    onQueue(*host, [&] { claimed = Claim {}; });
}

INSTANTIATE_TEST_SUITE_P(EventHandling, LibusbHostTest,
    ::testing::Values(LibusbHost::EventHandling::queueThread, LibusbHost::EventHandling::eventThread),
    [](const auto& info) {
        // The name ends up in the test's full name, and GoogleTest refuses duplicates, so a
        // further value in the list above needs a name of its own here; as written it would also
        // be called "eventThread".
        return info.param == LibusbHost::EventHandling::queueThread ? "queueThread" : "eventThread";
    });

} // namespace
} // namespace corvane
