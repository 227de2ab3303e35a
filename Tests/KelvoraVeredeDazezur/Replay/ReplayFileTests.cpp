// Replay files read as streams: the same commands and errors as the whole text parsed at once, only
// regular files, and memory that does not grow with the file.
#include <KelvoraVeredeDazezur/Replay/ReplayFile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kelvora;

namespace {

// Writes replay texts into a fresh temporary folder, opens them with ReplayFile::open and drains
// them with next(), then compares the outcome with ReplayScript::parse or with expected messages.
// Errors are looked for at two stages: open refuses a text that is already bad, while problem() on
// the opened file tells what stopped next() later. The folder and its contents go away with the
// TemporaryFolder object at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string
        // and not a literal.
        std::string name = (std::filesystem::temp_directory_path() / "kelvora-replay-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }

    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary, so the text is flushed and the file closed before the path is
        // returned. Binary mode keeps "\r\n" as given, and writing to the same name again replaces
        // the earlier text.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::string path;
};

std::vector<ReplayCommand> playAll(ReplayFile& file)
{
    std::vector<ReplayCommand> commands;
    // An empty result means either the end of the file or an error, so callers look at problem()
    // afterwards to tell the two apart.
    while (auto command = file.next())
        commands.push_back(std::move(*command));
    return commands;
}

std::string report(int delayMs) { return std::to_string(delayMs) + " report 20 00 00 00 10 00 00 00\n"; }

// Peak resident memory of this process so far, in KiB.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    // Reads word by word until the label; the number after it is the value. The mark never falls
    // during the life of the process, so the difference of two calls is growth beyond the earlier
    // peak. Without such a line the result is 0.
    while (status >> word)
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

} // namespace

TEST(ReplayFile, PlaysWhatTheWholeTextParsesTo)
{
    // Lines that cross the 64 KiB read buffer, a last line without a newline, CRLF, comments.
    const std::string longComment = "# " + std::string(64 * 1024 - 3, 'c') + "\n";
    // The longest line a file may have: 64 KiB before its newline.
    const std::string start = "3 report 20 00 00 00 10 # ";
    const std::string longest = start + std::string(64 * 1024 - start.size(), 'l') + "\n";
    // longComment is 2 + 65533 + 1 = 65536 bytes with its newline, exactly one buffer. The 65526
    // newlines put the buffer's edge ten bytes into report(1), after "1 report 2", between the two
    // digits of a byte.
    const std::string cases[] = {
        "",
        "\n\n# only comments\n",
        report(5) + "10 unplug\n20 plug\r\n" + report(0) + "3 quit",
        std::string(64 * 1024 - 10, '\n') + report(1) + report(2),
        longComment + report(7) + longComment + longComment + "4 fail e00002ed\n",
        "1 report\n2 report 20 00 ff 0a # with a comment\n",
        report(1) + longest + report(2) + longest,
    };
    TemporaryFolder folder;
    for (const std::string& text : cases) {
        const std::string path = folder.write("replay", text);
        auto opened = ReplayFile::open(path);
        ASSERT_TRUE(opened) << opened.problem();
        // The result still owns the file, so opened has to outlive this reference.
        auto& file = *opened.value();
        auto whole = ReplayScript::parse(text);
        ASSERT_TRUE(std::holds_alternative<ReplayScript>(whole));
        EXPECT_EQ(playAll(file), std::get<ReplayScript>(whole).commands()) << text.substr(0, 80);
        // playAll also stops on an error, so a clean end has to be checked separately.
        EXPECT_FALSE(file.problem());
        EXPECT_FALSE(file.next()) << "the end stays the end";
    }
}

TEST(ReplayFile, ABadLineAnywhereStopsTheStartWithItsFileAndLine)
{
    struct Case {
        std::string text;
        std::string message; // after the file's path
    };
    const Case cases[] = {
        {report(1) + "2 jump\n", ":2: unknown command \"jump\""},
        {std::string(70 * 1024, '\n') + "x\n", ":71681: expected a delay"},
        {report(1) + "# " + std::string(64 * 1024 - 1, 'x') + "\n" + report(2),
            ":2: line is longer than 64 KiB"},
        {report(1) + std::string(200 * 1024, ' '), ":2: line is longer than 64 KiB"},
        {"1 unplug\n2 report 20\n", ":2: report while the stick is unplugged"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.write("replay", c.text);
        auto opened = ReplayFile::open(path);
        ASSERT_FALSE(opened) << c.message;
        // rfind with position 0 matches only at the start, so this checks the prefix and lets the
        // message go on after it.
        EXPECT_EQ(opened.problem().rfind(path + c.message, 0), 0u) << opened.problem();
    }
}

TEST(ReplayFile, OnlyARegularFileIsRead)
{
    TemporaryFolder folder;
    const std::string fifo = folder.path + "/fifo";
    // Nobody opens the other end, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/dev/zero", "cannot read the replay file: \"/dev/zero\" is not a regular file"},
        {fifo, "cannot read the replay file: \"" + fifo + "\" is not a regular file"}, // and does not block
        {folder.path, "cannot read the replay file: \"" + folder.path + "\" is not a regular file"},
        {folder.path + "/missing",
            "cannot read the replay file: \"" + folder.path + "/missing\": No such file or directory"},
    };
    for (const Case& c : cases) {
        auto opened = ReplayFile::open(c.path);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.problem(), c.message);
    }
}

TEST(ReplayFile, AFileChangedAfterItsCheckStopsAtItsFirstBadLine)
{
    TemporaryFolder folder;
    const std::string path = folder.write("replay", report(1) + report(2) + report(3));
    auto opened = ReplayFile::open(path);
    ASSERT_TRUE(opened);
    auto& file = *opened.value();
    // Rewritten in place, as an editor that does not rename would.
    std::ofstream(path, std::ios::binary | std::ios::in) << report(1) << "2 jump\n";
    const auto played = playAll(file);
    ASSERT_EQ(played.size(), 1u);
    ASSERT_TRUE(file.problem());
    EXPECT_EQ(file.problem()->rfind(path + ":2: unknown command \"jump\"", 0), 0u) << *file.problem();
}

TEST(ReplayFile, AHundredMegabyteFilePlaysInAFewMegabytes)
{
    TemporaryFolder folder;
    const std::string path = folder.path + "/long.replay";
    {
        // Reports between long comments, as a hand-annotated recording might have them.
        std::ofstream out(path, std::ios::binary);
        const std::string comment = "# " + std::string(60 * 1024, 'n') + "\n";
        std::string block;
        for (int i = 0; i < 16; ++i)
            block += comment + report(i);
        // A block is about 983 KB and holds 16 reports, so some 107 blocks are written, with about
        // 1700 reports. That is well above the 1000 asked for below.
        while (out.tellp() < 100l * 1024 * 1024)
            out << block;
        out << "0 quit\n";
    }
    struct stat written { };
    ASSERT_EQ(::stat(path.c_str(), &written), 0);

    // Taken after the file is written, so the memory used to build it is already in the peak and
    // is not counted as growth.
    const long before = peakKiB();
    auto opened = ReplayFile::open(path);
    ASSERT_TRUE(opened);
    auto& file = *opened.value();
    std::size_t reports = 0;
    ReplayCommand last;
    while (auto command = file.next()) {
        // The comparison adds 1 or 0. It has to come before the move below, which gives the
        // command away.
        reports += command->kind == ReplayCommand::Kind::report;
        last = std::move(*command);
    }
    const long grownKiB = peakKiB() - before;
    std::printf("replay_file_bytes: %lld\nreplay_peak_growth_kib: %ld\n",
        static_cast<long long>(written.st_size), grownKiB);
    // The quit line is the last one written, so seeing it here shows that playback reached the end
    // of the file.
    EXPECT_EQ(last.kind, ReplayCommand::Kind::quit);
    EXPECT_GT(reports, 1000u);
    EXPECT_LT(grownKiB, 4 * 1024) << "the file was held in memory";
}
