// --record into targets that fail: a file that cannot be opened is reported at start-up and keeps what
// it held; one that runs out of room stops the recording once, leaving whole lines that replay.
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>

#include <KelvoraVeredeDazezur/Page/LogCapture.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Scratch.h"

using namespace kelvora;
using namespace kelvora::testing;

namespace {

// Runs StickRecorder against targets that fail, in two parameterized suites: one where open itself
// must fail, and one where open succeeds and the room runs out while recording. Each case has a
// function that prepares its target inside a Scratch folder and returns a Target, either with a
// path or with the reason to skip. The test bodies check skip before they use the path. Scratch
// undoes mounts, limits and permissions afterwards, even when a test stops early.
struct Target {
    std::string path;
    std::string skip; // why this case cannot be set up here; empty when it can
    std::string kept; // what the file held before, and must still hold when open fails
};

// One way for open to fail: make prepares it, and reason is the text expected right after the
// quoted path in the message.
struct OpenFailure {
    std::string name;
    std::function<Target(Scratch&)> make;
    std::string reason;
};

// Lets GoogleTest print a parameter by its name.
std::ostream& operator<<(std::ostream& out, const OpenFailure& failure) { return out << failure.name; }

Target at(const fs::path& path, std::string kept = {}) { return Target {path.string(), {}, std::move(kept)}; }

// The path stays empty here, so a skipped target must not be opened.
Target skipped(std::string why) { return Target {{}, std::move(why), {}}; }

const std::string earlier = "0 report 20 01\n"; // a recording made before, not to be lost

class StickRecorderOpen : public ::testing::TestWithParam<OpenFailure> { };

} // namespace

TEST_P(StickRecorderOpen, FailsNamingTheFileAndTheReasonAndKeepsWhatWasThere)
{
    // The case name becomes part of the folder's name, which keeps the cases apart.
    Scratch scratch(GetParam().name);
    const Target target = GetParam().make(scratch);
    if (!target.skip.empty()) GTEST_SKIP() << target.skip;

    auto opened = StickRecorder::open(target.path); // a pipe nobody reads must not block here
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.problem().find("cannot record to \"" + target.path + "\": " + GetParam().reason), 0u)
        << opened.problem();
    // Targets with nothing to keep are not read back. For the FIFO this matters, since reading it
    // with no writer would block.
    if (!target.kept.empty()) {
        EXPECT_EQ(contentsOf(target.path), target.kept);
    }
}

// The names also become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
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
                // Permission bits do not stop root, so the case is skipped when the file can still
                // be written.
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
                // Without write permission no file can be created in the folder, though it can
                // still be entered. Scratch adds the owner's permissions back before it deletes
                // the tree.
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
                // The file has to be written while the mount is still writable; the remount below
                // then makes it read-only, for root as well.
                writeFile(file, earlier);
                if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return skipped("remounting a tmpfs read-only is not permitted here");
                return at(file, earlier);
            },
            "Read-only file system"},
        OpenFailure {"PipeNobodyReads",
            [](Scratch& scratch) {
                const fs::path fifo = scratch.folder() / "fifo";
                // Opening a FIFO for writing without a reader fails with this reason only in
                // non-blocking mode; a blocking open would wait for a reader.
                if (::mkfifo(fifo.c_str(), 0600) != 0) return skipped("cannot make a FIFO here");
                return at(fifo);
            },
            "No such device or address"},
        OpenFailure {"FullDevice",
            [](Scratch&) {
                // Opening /dev/full works and it is writes that fail, so this case passes only if
                // StickRecorder::open notices the lack of room itself.
                if (!fs::exists("/dev/full")) return skipped("no /dev/full here");
                return at("/dev/full");
            },
            "No space left on device"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

namespace {

// One way to run out of room after a successful open. The reason is the whole text expected after
// "recording stopped: ".
struct WriteFailure {
    std::string name;
    // Where the recording goes, and the room it runs out of: the function it returns makes room again.
    std::function<Target(Scratch&, std::function<void()>& makeRoom)> make;
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const WriteFailure& failure) { return out << failure.name; }

class StickRecorderWriteError : public ::testing::TestWithParam<WriteFailure> { };

// Picks out the stop messages, so other log lines do not disturb the comparison. Comparing the
// whole list checks both the reason and that it was logged once.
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
    // Has to come before makeRoom is called, since a skipped case may have left it empty, and
    // calling an empty std::function throws.
    if (!target.skip.empty()) GTEST_SKIP() << target.skip;

    kelvora::testing::LogCapture log;
    auto opened = StickRecorder::open(target.path);
    ASSERT_TRUE(opened) << opened.problem();
    auto recorder = std::move(opened.value());
    recorder->begin();
    // A 64-byte report with a one-digit delay takes 8 + 64 * 3 + 1 = 201 bytes, so 2000 of them
    // need about 400 KB, against 16 KiB or less of room.
    constexpr std::size_t sent = 2000; // far more than the room there is
    for (std::size_t number = 0; number < sent; ++number)
        recorder->record(numberedReport(number));
    EXPECT_EQ(stopLines(log), std::vector<std::string> {"recording stopped: " + GetParam().reason});

    const std::string text = contentsOf(target.path);
    // back() below needs a text that is not empty.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "half a line at the end";
    auto parsed = ReplayScript::parse(text);
    ASSERT_TRUE(std::holds_alternative<ReplayScript>(parsed)) << std::get<ReplayParseError>(parsed).message;
    const auto& commands = std::get<ReplayScript>(parsed).commands();
    ASSERT_GT(commands.size(), 0u);
    // Fewer commands than were sent shows that the room did run out during the loop.
    ASSERT_LT(commands.size(), sent);
    // The bytes carry the number, for example 300 as 01 followed by 2c in the rest, so this proves
    // that the file holds the first reports in order, with none missing or repeated.
    for (std::size_t number = 0; number < commands.size(); ++number)
        ASSERT_EQ(commands[number].bytes, numberedReport(number).bytes) << "line " << commands[number].line;

    // With room again, nothing more is written: a recording with a gap would replay something that
    // never happened.
    makeRoom();
    for (std::size_t number = 0; number < 10; ++number)
        recorder->record(numberedReport(number));
    // Beginning again must not revive a stopped recording either. The recorder is then destroyed
    // before the file is read, so anything written at its end would show up too.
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
                              // Takes 4096 bytes of the 16 KiB. Removing it later leaves room for
                              // the ten more reports, about 2010 bytes, so an unchanged file shows
                              // that the recorder no longer writes, not that it cannot.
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
                // Crossing the limit raises SIGXFSZ, which ends the process by default. With the
                // signal ignored, the write returns an error instead.
                const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
                // Captures by value because it runs after this function has returned. It may run
                // twice, from makeRoom and from Scratch, and sets the same values both times.
                const auto restore = [before, signalBefore] {
                    ::setrlimit(RLIMIT_FSIZE, &before);
                    std::signal(SIGXFSZ, signalBefore);
                };
                // Registered before the limit is lowered, because the limit holds for the whole
                // test process and must be lifted on a skip or a failed assertion too.
                scratch.onExit(restore);
                makeRoom = restore;
                rlimit limited = before;
                // Only the soft limit changes, so a process without privileges can raise it again.
                // At 201 bytes a line, 49 lines take 9849 bytes and the next one is cut after 151.
                limited.rlim_cur = 10000; // no multiple of a line's length
                if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
                    return skipped("cannot lower the file size limit");
                return at(scratch.folder() / "recording.txt");
            },
            "File too large"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });
