// --record: what the stick sends through the recording host comes back as a replay file.
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Scratch.h"

using namespace corvane;
using namespace kelvora;
using namespace kelvora::testing;
using namespace std::chrono_literals;

namespace {

// Sends reports, failures, unplugs and replugs from a SimulatedHost through the host that
// StickRecorder::wrap returns, with a StickBridge as its user, and parses the recorded file back.
// Other tests call record() directly, to look at a killed process and at a pipe. In the bridge
// tests, input is sent on the simulated host and time.runFor then runs its queue, so the recording
// is compared only after that. These helper reports are 18 bytes long and differ only in byte 4,
// which decides the key events the first test sees.
std::vector<std::uint8_t> reportWith(std::uint8_t b4)
{
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = 0x20;
    bytes[4] = b4;
    return bytes;
}

} // namespace

// Over an older, longer recording: only the new one is left.
TEST(StickRecorder, WritesReportsFailuresUnplugAndPlugAsAReplayFile)
{
    const auto path
        = std::filesystem::temp_directory_path() / ("kelvora-record-" + std::to_string(::getpid()));
    {
        std::ofstream older(path);
        // About 126 KB of valid lines, far longer than the new recording, so any old tail left in
        // the file would parse as extra reports and fail the comparison.
        for (int line = 0; line < 2000; ++line)
            older << "5 report 20 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    }
    auto opened = StickRecorder::open(path.string());
    ASSERT_TRUE(opened) << opened.problem();
    auto recorder = std::move(opened.value());

    auto clock = std::make_unique<VirtualClock>();
    // Taken before the clock is moved into the simulated host, which owns it from then on; the
    // reference stays good as long as that host lives.
    VirtualClock& time = *clock;
    SimulatedHost simulated(std::move(clock));
    // The bridge below is given this host and not the simulated one, so what reaches the bridge
    // passes through the recorder.
    auto host = recorder->wrap(simulated);
    ManualMainQueue mainQueue;
    std::vector<std::string> events;
    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&events](
            ArcadeKey key, bool down) { events.push_back(std::string(key.name()) + (down ? "+" : "-")); },
        *host, mainQueue);
    const auto stick = simulated.plug(SimulatedHost::arcadeStick());
    bridge->start();
    time.runFor(simulated.queue(), 10ms);

    simulated.sendReport(stick, reportWith(0x10)); // before the first load: written with delay 0
    time.runFor(simulated.queue(), 10ms);
    recorder->begin();
    simulated.sendReport(stick, reportWith(0x00));
    simulated.sendReadFailure(stick, UsbErrorCode::notResponding);
    const std::vector<std::uint8_t> shortReport {0x20, 0x01};
    simulated.sendReport(stick, shortReport); // recorded as sent, although it does not decode
    simulated.sendReport(stick, {}); // an empty read is a read too
    time.runFor(simulated.queue(), 10ms);
    simulated.unplug(stick);
    time.runFor(simulated.queue(), 3s);
    // The stick gets a new handle when it is plugged in again, and later reports have to use that
    // one.
    const auto again = simulated.replug(stick);
    time.runFor(simulated.queue(), 10ms);
    simulated.sendReport(again, reportWith(0x20));
    time.runFor(simulated.queue(), 10ms);
    // Byte 4 goes 0x10, 0x00 and, after the replug, 0x20, which gives Space down, Space up and z
    // down. The read failure, the short report and the empty read add no key events, although all
    // three are recorded.
    EXPECT_EQ(events, (std::vector<std::string> {"Space+", "Space-", "z+"}));

    // Torn down from the user to the used: the bridge works on the host, and the host came from
    // the recorder. The file is read after all three are gone.
    bridge.reset();
    host.reset();
    recorder.reset();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // Removed before the assertions, which could leave the test early.
    std::filesystem::remove(path);

    auto parsed = ReplayScript::parse(text.str());
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << text.str();
    std::vector<std::string> lines;
    for (const auto& command : std::get<ReplayScript>(parsed).commands()) {
        auto copy = command;
        copy.delayMs = 0; // real delays: only their presence is checked here
        lines.push_back(ReplayScript::format(copy));
    }
    // The first plug is not in the list: a replay starts with the stick attached, so only the
    // later unplug and plug are written. The empty read becomes a report with no bytes.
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

// Checks only that the message names the path.
TEST(StickRecorder, AFileThatCannotBeWrittenIsReported)
{
    auto opened = StickRecorder::open("/nonexistent-folder/recording.txt");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.problem().find("/nonexistent-folder/recording.txt"), std::string::npos);
}

// Over an older, longer recording: only the new one is left.
TEST(StickRecorder, RecordsFromTheFirstClaimWhetherOrNotThePageLoads)
{
    Scratch scratch("no-load");
    const fs::path path = scratch.folder() / "recording.txt";
    // This text is not a valid replay line, so if any of it stayed in the file, the parse below
    // would fail.
    writeFile(path, "an earlier file, replaced once start-up has succeeded\n");
    auto opened = StickRecorder::open(path.string());
    ASSERT_TRUE(opened) << opened.problem();
    auto recorder = std::move(opened.value());

    auto clock = std::make_unique<VirtualClock>();
    VirtualClock& time = *clock;
    SimulatedHost simulated(std::move(clock));
    auto host = recorder->wrap(simulated);
    ManualMainQueue mainQueue;
    // The callbacks do nothing, because this test looks at the recording and not at key events.
    auto bridge = StickBridge::make(
        [](const std::string&) {}, [] { return true; }, [](ArcadeKey, bool) {}, *host, mainQueue);
    const auto stick = simulated.plug(SimulatedHost::arcadeStick());
    bridge->start();
    time.runFor(simulated.queue(), 10ms);
    simulated.sendReport(stick, reportWith(0x10));
    time.runFor(simulated.queue(), 10ms);
    simulated.unplug(stick);
    time.runFor(simulated.queue(), 3s);
    const auto again = simulated.replug(stick);
    time.runFor(simulated.queue(), 10ms);
    simulated.sendReport(again, reportWith(0x00));
    time.runFor(simulated.queue(), 10ms);

    // Read while everything is still running and begin() was never called: each line is on disk as
    // soon as it is recorded, with nothing held back for a flush at the end.
    auto parsed = ReplayScript::parse(contentsOf(path));
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << contentsOf(path);
    std::vector<std::string> lines;
    // The delays are compared as they are, unlike in the first test: without begin() they are
    // written as 0, even across the 3 s spent unplugged.
    for (const auto& command : std::get<ReplayScript>(parsed).commands())
        lines.push_back(ReplayScript::format(command));
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "0 report 20 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "0 unplug",
            "0 plug",
            "0 report 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        }));
    // The bridge goes before the host it was given.
    bridge.reset();
    host.reset();
}

// A child process records and kills itself, so no destructor runs and nothing buffered inside the
// process gets written. The lines survive only if each was handed to the kernel when it was
// recorded.
TEST(StickRecorder, ARecordingCutBySigkillReplaysUpToItsLastLine)
{
    Scratch scratch("sigkill");
    const fs::path path = scratch.folder() / "recording.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = StickRecorder::open(path.string());
        // The child leaves with _exit, so it neither returns into the test runner nor runs the
        // exit handlers it inherited from the parent.
        if (!opened) ::_exit(1);
        auto recorder = std::move(opened.value());
        // Three reports before begin() and one after it, so both phases of a recording are
        // covered; the parent expects all four.
        for (std::size_t number = 0; number < 3; ++number)
            recorder->record(numberedReport(number));
        recorder->begin();
        recorder->record(numberedReport(3));
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    // Waits for the child to end before reading its file. A status of 1 in the failure message
    // means that the child could not open the recording.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    auto parsed = ReplayScript::parse(contentsOf(path));
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << contentsOf(path);
    const auto& commands = std::get<ReplayScript>(parsed).commands();
    ASSERT_EQ(commands.size(), 4u);
    for (std::size_t number = 0; number < commands.size(); ++number)
        EXPECT_EQ(commands[number].bytes, numberedReport(number).bytes);
}

TEST(StickRecorder, RecordsIntoAPipeThatIsRead)
{
    Scratch scratch("pipe");
    const fs::path fifo = scratch.folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end has to exist first, or opening the recorder would fail as it does for a pipe
    // nobody reads. O_NONBLOCK lets this open return without waiting for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto opened = StickRecorder::open(fifo.string());
    ASSERT_TRUE(opened) << opened.problem();
    auto recorder = std::move(opened.value());
    recorder->record(numberedReport(7));
    char buffer[4096];
    // One read is enough, as a 64-byte report makes a line of about 201 bytes and it is already in
    // the pipe. If nothing had been written, the non-blocking read would fail at once instead of
    // hanging.
    const ssize_t count = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    ASSERT_GT(count, 0);
    // The buffer has no terminating zero, so the view takes its length from count.
    auto parsed = ReplayScript::parse(std::string_view(buffer, static_cast<std::size_t>(count)));
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed));
    ASSERT_EQ(std::get<ReplayScript>(parsed).commands().size(), 1u);
    EXPECT_EQ(std::get<ReplayScript>(parsed).commands()[0].bytes, numberedReport(7).bytes);
}
