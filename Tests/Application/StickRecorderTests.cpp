// --record: what the stick sends through the recording host comes back as a replay file.
#include <KelvoraVeredeDazezur/ReplayScript.h>
#include <KelvoraVeredeDazezur/StickRecorder.h>

#include <CorvaneUSB/MainQueue.h>
#include <CorvaneUSB/SimulatedHost.h>
#include <CorvaneUSB/StickBridge.h>
#include <CorvaneUSB/VirtualClock.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace corvane;
using namespace kelvora;
using namespace std::chrono_literals;

namespace {

// Builds the shortest report that decodes: 18 bytes with 0x20 in byte 0. Byte 4 carries the
// buttons, so 0x10 gives Space, 0x20 gives z and 0x00 lets go of both.
std::vector<std::uint8_t> reportWith(std::uint8_t b4)
{
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = 0x20;
    bytes[4] = b4;
    return bytes;
}

} // namespace

TEST(StickRecorder, WritesReportsFailuresUnplugAndPlugAsAReplayFile)
{
    // The process id keeps test processes running at the same time out of each other's file.
    const auto path
        = std::filesystem::temp_directory_path() / ("kelvora-record-" + std::to_string(::getpid()));
    std::string problem;
    auto recorder = StickRecorder::open(path.string(), problem);
    ASSERT_TRUE(recorder) << problem;

    auto clock = std::make_unique<VirtualClock>();
    // The reference is taken before the pointer is moved. Moving a unique_ptr leaves the clock at
    // the same address, so `time` stays valid for as long as `simulated` owns it.
    VirtualClock& time = *clock;
    SimulatedHost simulated(std::move(clock));
    auto host = recorder->wrap(simulated);
    ManualMainQueue mainQueue;
    std::vector<std::string> events;
    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&events](
            ArcadeKey key, bool down) { events.push_back(std::string(key.name()) + (down ? "+" : "-")); },
        *host, mainQueue);
    const auto stick = simulated.plug(SimulatedHost::arcadeStick());
    bridge->start();
    // The queue has to run after plug() and start(), so that the bridge is set up before the first
    // report is sent.
    time.runFor(simulated.queue(), 10ms);

    simulated.sendReport(stick, reportWith(0x10)); // before the first load: written with delay 0
    time.runFor(simulated.queue(), 10ms);
    recorder->begin();
    simulated.sendReport(stick, reportWith(0x00));
    simulated.sendReadFailure(stick, IOReturnCode::notResponding);
    const std::vector<std::uint8_t> shortReport {0x20, 0x01};
    simulated.sendReport(stick, shortReport); // recorded as sent, although it does not decode
    simulated.sendReport(stick, {}); // an empty read is a read too
    time.runFor(simulated.queue(), 10ms);
    simulated.unplug(stick);
    // Three seconds pass on the virtual clock, so the test does not really wait.
    time.runFor(simulated.queue(), 3s);
    const auto again = simulated.replug(stick);
    time.runFor(simulated.queue(), 10ms);
    simulated.sendReport(again, reportWith(0x20));
    time.runFor(simulated.queue(), 10ms);
    // Space goes up through the 0x00 report. Nothing is held when the stick is unplugged, so the
    // failure, the short reads and the unplug add no events.
    EXPECT_EQ(events, (std::vector<std::string> {"Space+", "Space-", "z+"}));

    // Users go before what they use: the bridge works on the host, and the host came from the
    // recorder. The file is read after the recorder is gone.
    bridge.reset();
    host.reset();
    recorder.reset();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // Removed before the checks below, because a failing ASSERT leaves the test at once.
    std::filesystem::remove(path);

    auto parsed = ReplayScript::parse(text.str());
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << text.str();
    std::vector<std::string> lines;
    for (const auto& command : std::get<ReplayScript>(parsed).commands()) {
        auto copy = command;
        copy.delayMs = 0; // real delays: only their presence is checked here
        lines.push_back(ReplayScript::format(copy));
    }
    // The first plug, made before start(), has no line; the replug does.
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "0 report 20 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "0 report 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "0 fail e00002ed",
            "0 report 20 01",
            "0 report",
            "0 unplug",
            "0 plug",
            "0 report 20 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00",
        }));
}

TEST(StickRecorder, AFileThatCannotBeWrittenIsReported)
{
    std::string problem;
    // No recorder comes back, and the problem text must name the path.
    EXPECT_FALSE(StickRecorder::open("/nonexistent-folder/recording.txt", problem));
    EXPECT_NE(problem.find("/nonexistent-folder/recording.txt"), std::string::npos);
}
