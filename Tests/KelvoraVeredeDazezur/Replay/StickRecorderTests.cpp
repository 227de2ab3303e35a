// --record: what the stick sends through the recording host comes back as a replay file.
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include <KelvoraVeredeDazezur/Page/LogCapture.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace kelvora;
using namespace std::chrono_literals;

namespace {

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
        for (int line = 0; line < 2000; ++line)
            older << "5 report 20 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    }
    std::string problem;
    auto recorder = StickRecorder::open(path.string(), problem);
    ASSERT_TRUE(recorder) << problem;

    auto clock = std::make_unique<VirtualClock>();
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
    time.runFor(simulated.queue(), 3s);
    const auto again = simulated.replug(stick);
    time.runFor(simulated.queue(), 10ms);
    simulated.sendReport(again, reportWith(0x20));
    time.runFor(simulated.queue(), 10ms);
    EXPECT_EQ(events, (std::vector<std::string> {"Space+", "Space-", "z+"}));

    bridge.reset();
    host.reset();
    recorder.reset();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove(path);

    auto parsed = ReplayScript::parse(text.str());
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << text.str();
    std::vector<std::string> lines;
    for (const auto& command : std::get<ReplayScript>(parsed).commands()) {
        auto copy = command;
        copy.delayMs = 0; // real delays: only their presence is checked here
        lines.push_back(ReplayScript::format(copy));
    }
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
    EXPECT_FALSE(StickRecorder::open("/nonexistent-folder/recording.txt", problem));
    EXPECT_NE(problem.find("/nonexistent-folder/recording.txt"), std::string::npos);
}

namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A folder of its own for each test, taken apart afterwards whatever the test left in it: mounts,
// permissions, a lowered file size limit.
class Scratch {
public:
    explicit Scratch(const std::string& name)
        : folder_(fs::temp_directory_path() / ("kelvora-record-" + std::to_string(::getpid()) + "-" + name))
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~Scratch()
    {
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
            (*undo)();
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& folder() const { return folder_; }
    void onExit(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

    // A tmpfs of `size` at folder/name; false where mounting is not permitted.
    bool mountTmpfs(const std::string& name, const std::string& size)
    {
        const fs::path point = folder_ / name;
        fs::create_directories(point);
        const std::string options = "size=" + size;
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        onExit([point] { ::umount2(point.c_str(), MNT_DETACH); });
        return true;
    }

private:
    fs::path folder_;
    std::vector<std::function<void()>> undo_;
};

struct Target {
    std::string path;
    std::string skip; // why this case cannot be set up here; empty when it can
    std::string kept; // what the file held before, and must still hold when open fails
};

struct OpenFailure {
    std::string name;
    std::function<Target(Scratch&)> make;
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const OpenFailure& failure) { return out << failure.name; }

Target at(const fs::path& path, std::string kept = {}) { return Target {path.string(), {}, std::move(kept)}; }

Target skipped(std::string why) { return Target {{}, std::move(why), {}}; }

const std::string earlier = "0 report 20 01\n"; // a recording made before, not to be lost

class StickRecorderOpen : public ::testing::TestWithParam<OpenFailure> { };

} // namespace

TEST_P(StickRecorderOpen, FailsNamingTheFileAndTheReasonAndKeepsWhatWasThere)
{
    Scratch scratch(GetParam().name);
    const Target target = GetParam().make(scratch);
    if (!target.skip.empty()) GTEST_SKIP() << target.skip;

    std::string problem;
    EXPECT_FALSE(StickRecorder::open(target.path, problem)); // a pipe nobody reads must not block here
    EXPECT_EQ(
        problem.find("kelvora-arcade: cannot record to \"" + target.path + "\": " + GetParam().reason), 0u)
        << problem;
    if (!target.kept.empty()) {
        EXPECT_EQ(contentsOf(target.path), target.kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, StickRecorderOpen,
    ::testing::Values(OpenFailure {"MissingFolder",
                          [](Scratch& scratch) { return at(scratch.folder() / "missing" / "recording.txt"); },
                          "No such file or directory"},
        OpenFailure {"Directory", [](Scratch& scratch) { return at(scratch.folder()); }, "Is a directory"},
        OpenFailure {"ReadOnlyFile",
            [](Scratch& scratch) {
                const fs::path file = scratch.folder() / "recording.txt";
                writeFile(file, earlier);
                fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                if (::access(file.c_str(), W_OK) == 0)
                    return skipped(
                        "a read-only file is writable to this user (root); ReadOnlyMount covers it");
                return at(file, earlier);
            },
            "Permission denied"},
        OpenFailure {"ReadOnlyFolder",
            [](Scratch& scratch) {
                const fs::path folder = scratch.folder() / "read-only";
                fs::create_directories(folder);
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                if (::access(folder.c_str(), W_OK) == 0)
                    return skipped(
                        "a read-only folder is writable to this user (root); ReadOnlyMount covers it");
                return at(folder / "recording.txt");
            },
            "Permission denied"},
        OpenFailure {"ReadOnlyMount",
            [](Scratch& scratch) {
                if (!scratch.mountTmpfs("mount", "16k"))
                    return skipped("mounting a tmpfs is not permitted here");
                const fs::path point = scratch.folder() / "mount";
                const fs::path file = point / "recording.txt";
                writeFile(file, earlier);
                if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return skipped("remounting a tmpfs read-only is not permitted here");
                return at(file, earlier);
            },
            "Read-only file system"},
        OpenFailure {"PipeNobodyReads",
            [](Scratch& scratch) {
                const fs::path fifo = scratch.folder() / "fifo";
                if (::mkfifo(fifo.c_str(), 0600) != 0) return skipped("cannot make a FIFO here");
                return at(fifo);
            },
            "No such device or address"},
        OpenFailure {"FullDevice",
            [](Scratch&) {
                if (!fs::exists("/dev/full")) return skipped("no /dev/full here");
                return at("/dev/full");
            },
            "No space left on device"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

namespace {

struct WriteFailure {
    std::string name;
    // Where the recording goes, and the room it runs out of: the function it returns makes room again.
    std::function<Target(Scratch&, std::function<void()>& makeRoom)> make;
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const WriteFailure& failure) { return out << failure.name; }

class StickRecorderWriteError : public ::testing::TestWithParam<WriteFailure> { };

ReplayCommand numberedReport(std::size_t number)
{
    ReplayCommand command;
    command.kind = ReplayCommand::Kind::report;
    command.bytes.assign(ReplayScript::maxReportBytes, static_cast<std::uint8_t>(number));
    command.bytes[0] = static_cast<std::uint8_t>(number >> 8);
    return command;
}

std::vector<std::string> stopLines(const kelvora::testing::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& message : log.messages())
        if (message.starts_with("recording stopped: ")) lines.push_back(message);
    return lines;
}

} // namespace

TEST_P(StickRecorderWriteError, StopsOnceAndLeavesWholeLinesThatReplay)
{
    Scratch scratch(GetParam().name);
    std::function<void()> makeRoom;
    const Target target = GetParam().make(scratch, makeRoom);
    if (!target.skip.empty()) GTEST_SKIP() << target.skip;

    kelvora::testing::LogCapture log;
    std::string problem;
    auto recorder = StickRecorder::open(target.path, problem);
    ASSERT_TRUE(recorder) << problem;
    recorder->begin();
    constexpr std::size_t sent = 2000; // far more than the room there is
    for (std::size_t number = 0; number < sent; ++number)
        recorder->record(numberedReport(number));
    EXPECT_EQ(stopLines(log), std::vector<std::string> {"recording stopped: " + GetParam().reason});

    const std::string text = contentsOf(target.path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "half a line at the end";
    auto parsed = ReplayScript::parse(text);
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << std::get<ReplayParseError>(parsed).message;
    const auto& commands = std::get<ReplayScript>(parsed).commands();
    ASSERT_GT(commands.size(), 0u);
    ASSERT_LT(commands.size(), sent);
    for (std::size_t number = 0; number < commands.size(); ++number)
        ASSERT_EQ(commands[number].bytes, numberedReport(number).bytes) << "line " << commands[number].line;

    // With room again, nothing more is written: a recording with a gap would replay something that
    // never happened.
    makeRoom();
    for (std::size_t number = 0; number < 10; ++number)
        recorder->record(numberedReport(number));
    recorder->begin();
    recorder.reset();
    EXPECT_EQ(contentsOf(target.path), text);
    EXPECT_EQ(stopLines(log).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, StickRecorderWriteError,
    ::testing::Values(WriteFailure {"FullDisk",
                          [](Scratch& scratch, std::function<void()>& makeRoom) {
                              if (!scratch.mountTmpfs("disk", "16k"))
                                  return skipped("mounting a tmpfs is not permitted here");
                              const fs::path ballast = scratch.folder() / "disk" / "ballast";
                              writeFile(ballast, std::string(4096, 'x'));
                              makeRoom = [ballast] { fs::remove(ballast); };
                              return at(scratch.folder() / "disk" / "recording.txt");
                          },
                          "No space left on device"},
        // Needs no privilege: past the file size limit a write fails with EFBIG, and a write that
        // crosses it is cut short as on a disk that fills up.
        WriteFailure {"FileSizeLimit",
            [](Scratch& scratch, std::function<void()>& makeRoom) {
                rlimit before {};
                ::getrlimit(RLIMIT_FSIZE, &before);
                const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
                const auto restore = [before, signalBefore] {
                    ::setrlimit(RLIMIT_FSIZE, &before);
                    std::signal(SIGXFSZ, signalBefore);
                };
                scratch.onExit(restore);
                makeRoom = restore;
                rlimit limited = before;
                limited.rlim_cur = 10000; // no multiple of a line's length
                if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
                    return skipped("cannot lower the file size limit");
                return at(scratch.folder() / "recording.txt");
            },
            "File too large"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });

TEST(StickRecorder, RecordsFromTheFirstClaimWhetherOrNotThePageLoads)
{
    Scratch scratch("no-load");
    const fs::path path = scratch.folder() / "recording.txt";
    writeFile(path, "an earlier file, replaced once start-up has succeeded\n");
    std::string problem;
    auto recorder = StickRecorder::open(path.string(), problem);
    ASSERT_TRUE(recorder) << problem;

    auto clock = std::make_unique<VirtualClock>();
    VirtualClock& time = *clock;
    SimulatedHost simulated(std::move(clock));
    auto host = recorder->wrap(simulated);
    ManualMainQueue mainQueue;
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
    for (const auto& command : std::get<ReplayScript>(parsed).commands())
        lines.push_back(ReplayScript::format(command));
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "0 report 20 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "0 unplug",
            "0 plug",
            "0 report 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        }));
    bridge.reset();
    host.reset();
}

TEST(StickRecorder, ARecordingCutBySigkillReplaysUpToItsLastLine)
{
    Scratch scratch("sigkill");
    const fs::path path = scratch.folder() / "recording.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string problem;
        auto recorder = StickRecorder::open(path.string(), problem);
        if (!recorder) ::_exit(1);
        for (std::size_t number = 0; number < 3; ++number)
            recorder->record(numberedReport(number));
        recorder->begin();
        recorder->record(numberedReport(3));
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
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
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string problem;
    auto recorder = StickRecorder::open(fifo.string(), problem);
    ASSERT_TRUE(recorder) << problem;
    recorder->record(numberedReport(7));
    char buffer[4096];
    const ssize_t count = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    ASSERT_GT(count, 0);
    auto parsed = ReplayScript::parse(std::string_view(buffer, static_cast<std::size_t>(count)));
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed));
    ASSERT_EQ(std::get<ReplayScript>(parsed).commands().size(), 1u);
    EXPECT_EQ(std::get<ReplayScript>(parsed).commands()[0].bytes, numberedReport(7).bytes);
}
