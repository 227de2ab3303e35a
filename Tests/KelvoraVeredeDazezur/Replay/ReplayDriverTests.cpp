// --replay in virtual time: when each command takes effect, as the bridge on the simulated host sees it.
#include <KelvoraVeredeDazezur/Replay/ReplayDriver.h>
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace kelvora;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// A report line with these bits in byte 4 (0x10 is Space, 0x20 is z).
std::string reportLine(int delayMs, std::uint8_t b4)
{
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02x", unsigned {b4});
    return std::to_string(delayMs) + " report 20 00 00 00 " + bytes
        + " 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
}

ReplayScript parsed(const std::string& text)
{
    auto result = ReplayScript::parse(text);
    if (auto* error = std::get_if<ReplayParseError>(&result))
        ADD_FAILURE() << error->line << ": " << error->message;
    return std::get_if<ReplayScript>(&result) ? std::get<ReplayScript>(result) : ReplayScript();
}

// A replay playing into the bridge as the application wires them, on a queue run by hand in virtual
// time. The timeline has what the bridge did and the quit, each with its virtual time in ms.
class ReplayDriverTest : public ::testing::Test {
protected:
    ReplayDriverTest()
    {
        auto owned = std::make_unique<VirtualClock>();
        clock = owned.get();
        host = std::make_unique<SimulatedHost>(std::move(owned));
    }

    ~ReplayDriverTest() override
    {
        driver.reset();
        bridge.reset();
        main.drain(); // status items hold the bridge until they have run
        run(0ms);
    }

    long long nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
    }

    void note(const std::string& what) { timeline.push_back(std::to_string(nowMs()) + " " + what); }

    // Plugs in the replay's stick and starts the bridge on it, as a launch does.
    void launch(const std::string& script, bool heldByAnotherProgram = false)
    {
        driver
            = ReplayDriver::make(*host, ReplayDriver::commandsOf(parsed(script)), [this] { note("quit"); });
        driver->attachStick();
        if (heldByAnotherProgram) host->setOpenError(stick, UsbError {UsbErrorCode::exclusiveAccess, "held"});
        bridge = StickBridge::make(
            [this](const std::string& line) {
                if (line.starts_with("stick released") || line.find(" claimed: ") != std::string::npos)
                    note(line.starts_with("stick released") ? line : "claimed");
            },
            [] { return true; },
            [this](ArcadeKey key, bool down) {
                note(std::string(down ? "down " : "up ") + std::string(key.name()));
            },
            *host, main);
        bridge->start();
        run(0ms);
    }

    void run(std::chrono::milliseconds duration)
    {
        clock->runFor(host->queue(), duration);
        main.drain();
    }

    static constexpr SimulatedHost::DeviceID stick = 1; // the first device a host plugs in
    ManualMainQueue main;
    VirtualClock* clock = nullptr;
    std::unique_ptr<SimulatedHost> host;
    std::shared_ptr<StickBridge> bridge;
    std::shared_ptr<ReplayDriver> driver;
    Lines timeline;
};

TEST_F(ReplayDriverTest, TheFirstDelayCountsFromBeginNotFromLaunch)
{
    launch(reportLine(250, 0x10) + "100 quit\n");
    EXPECT_EQ(timeline, Lines {"0 claimed"});

    // The page takes its time to load: nothing of the replay may happen meanwhile.
    run(3s);
    EXPECT_EQ(timeline, Lines {"0 claimed"}) << "the replay ran before its begin";
    EXPECT_EQ(host->queuedInbound(stick), 0);

    driver->begin(); // the first finished load, at 3000
    run(200ms);
    driver->begin(); // a later load starts nothing again
    run(5s);
    EXPECT_EQ(timeline, (Lines {"0 claimed", "3250 down Space", "3350 quit"}));
}

TEST_F(ReplayDriverTest, DelaysAddUpFromEachCommandsEffect)
{
    launch(reportLine(100, 0x10) + "200 unplug\n300 plug\n" + reportLine(400, 0x20) + reportLine(50, 0)
        + "0 quit\n");
    driver->begin();
    run(5s);
    EXPECT_EQ(timeline,
        (Lines {"0 claimed", "100 down Space", "300 up Space", "300 stick released: stick unplugged",
            "600 claimed", "1000 down z", "1050 up z", "1050 quit"}));
}

TEST_F(ReplayDriverTest, ADelayAfterAReportThatWaitedCountsFromTheReadThatTookIt)
{
    // The stall ends the claim; the rescan claims the stick again 2 s later, and only that claim's
    // first read takes the report sent meanwhile. The next delay counts from then.
    launch(reportLine(100, 0x10) + "100 fail e000404f\n" + reportLine(100, 0x10) + reportLine(50, 0)
        + "30 quit\n");
    driver->begin();
    run(1s);
    EXPECT_EQ(host->queuedInbound(stick), 1) << "the second report waits for a read";
    run(5s);
    EXPECT_EQ(timeline,
        (Lines {"0 claimed", "100 down Space", "200 up Space", "200 stick released: read error 0xe000404f",
            "2200 claimed", "2200 down Space", "2250 up Space", "2280 quit"}));
}

TEST_F(ReplayDriverTest, AReportWaitingForABusyStickHoldsTheTimelineBackWithIt)
{
    // Another program holds the stick at launch; the bridge retries every 5 s.
    launch(reportLine(100, 0x10) + reportLine(50, 0) + "0 quit\n", true);
    run(1s);
    driver->begin();
    run(1s);
    host->setOpenError(stick, std::nullopt); // let go at 2000: the retry at 5000 claims it
    run(5s);
    EXPECT_EQ(timeline, (Lines {"5000 claimed", "5000 down Space", "5050 up Space", "5050 quit"}));
}

} // namespace
