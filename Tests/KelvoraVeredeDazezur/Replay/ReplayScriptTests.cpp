// The replay file format: what each line means, and a clear message for every malformed line.
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>

#include <gtest/gtest.h>

using kelvora::ReplayCommand;
using kelvora::ReplayParseError;
using kelvora::ReplayScript;
using Kind = ReplayCommand::Kind;

namespace {

// Parses short texts with ReplayScript::parse and checks the commands, or the line and message of
// the error; the last test goes the other way, from commands through ReplayScript::format and
// back. Tests that expect success go through parsed(), which records a failure with the parser's
// own message. Tests that expect an error call the parser directly.
ReplayScript parsed(std::string_view text)
{
    auto result = ReplayScript::parse(text);
    if (auto* error = std::get_if<ReplayParseError>(&result))
        ADD_FAILURE() << error->line << ": " << error->message;
    // After an error this hands back an empty script, so the caller goes on to its own checks
    // instead of meeting an exception from std::get.
    return std::get_if<ReplayScript>(&result) ? std::get<ReplayScript>(result) : ReplayScript();
}

} // namespace

TEST(ReplayScript, ReadsEveryCommandWithItsDelayAndLine)
{
    const auto script = parsed("# a short session\n"
                               "\n"
                               "100 report 20000000 1000 0000 0000 0000000000000000  # space down\n"
                               "16 report 20 00 00 00 00 00\r\n"
                               "0 fail e00002ed\n"
                               "5 fail 0xE000404F\n"
                               "  2000 unplug\n"
                               "\t1500 plug\n"
                               "10 quit");
    const auto& commands = script.commands();
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[0].kind, Kind::report);
    EXPECT_EQ(commands[0].delayMs, 100u);
    // The comment and the blank line before it count as lines, though they give no commands.
    EXPECT_EQ(commands[0].line, 3);
    // Spaces between groups of digits do not matter: 4 + 2 + 2 + 2 + 8 bytes make 18, and byte 4
    // is the first one of the group "1000".
    EXPECT_EQ(commands[0].bytes.size(), 18u);
    EXPECT_EQ(commands[0].bytes[4], 0x10);
    EXPECT_EQ(commands[1].bytes, (std::vector<std::uint8_t> {0x20, 0, 0, 0, 0, 0}));
    EXPECT_EQ(commands[2].kind, Kind::fail);
    // The code is held as a signed 32-bit number, so it is compared as unsigned to match the hex
    // written in the file. The next line covers the 0x prefix and capital digits.
    EXPECT_EQ(static_cast<std::uint32_t>(commands[2].code), 0xE00002EDu);
    EXPECT_EQ(static_cast<std::uint32_t>(commands[3].code), 0xE000404Fu);
    EXPECT_EQ(commands[4].kind, Kind::unplug);
    EXPECT_EQ(commands[4].delayMs, 2000u);
    EXPECT_EQ(commands[5].kind, Kind::plug);
    EXPECT_EQ(commands[6].kind, Kind::quit);
    EXPECT_EQ(commands[6].line, 9);
}

TEST(ReplayScript, EmptyAndCommentOnlyFilesHoldNoCommands)
{
    for (std::string_view text : {"", "\n\n", "# nothing\n   # at all"}) {
        EXPECT_TRUE(parsed(text).commands().empty()) << text;
    }
}

TEST(ReplayScript, MalformedLinesNameTheirLine)
{
    struct Case {
        std::string text;
        int line;
        std::string_view messagePart;
    };
    // Several cases sit just past a limit: 130 digits make 65 bytes, one more than allowed, and
    // 1ffffffff needs 33 bits. A delay of 100000000 ms exceeds the 86400000 ms of a day. The last
    // case unplugs, plugs and unplugs again, so the parser has to follow the state through each
    // change and not just remember that a plug was seen.
    const Case cases[] = {
        {"report 20", 1, "delay"},
        {"-5 quit", 1, "delay"},
        {"10ms quit", 1, "delay"},
        {"99999999999999999999999 quit", 1, "delay"},
        {"100000000 quit", 1, "longer than a day"},
        {"1 quit\n2 jump", 2, "unknown command \"jump\""},
        {"1 quit\n\n# c\n2", 4, "expected a command"},
        {"1 fail 0", 1, "succeeded"},
        {"1 fail 0x00000000", 1, "succeeded"},
        {"1 report " + std::string(65 * 2, 'a'), 1, "64-byte"},
        {"1 quit # " + std::string(64 * 1024, 'x'), 1, "64 KiB"},
        {"1 report 2", 1, "pairs"},
        {"1 report 2 0", 1, "pairs"},
        {"1 report 2g", 1, "hex digits"},
        {"1 fail", 1, "hex code"},
        {"1 fail xyz", 1, "hex code"},
        {"1 fail 1ffffffff", 1, "hex code"},
        {"1 fail 1 2", 1, "one code"},
        {"1 unplug now", 1, "no arguments"},
        {"1 quit\n2 plug 3", 2, "no arguments"},
        {"1 unplug\n2 report 20", 2, "unplugged"},
        {"1 unplug\n1 plug\n1 unplug\n2 fail 1", 4, "unplugged"},
    };
    for (const Case& c : cases) {
        auto result = ReplayScript::parse(c.text);
        const auto* error = std::get_if<ReplayParseError>(&result);
        // Stops the test here if parsing succeeded, because the lines below dereference error.
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_EQ(error->line, c.line) << c.text;
        EXPECT_NE(error->message.find(c.messagePart), std::string::npos)
            << c.text << " -> " << error->message;
    }
}

// An unknown command is quoted in its message, so without filtering an escape sequence from a file
// would reach the terminal that shows the error.
TEST(ReplayScript, ControlCharactersInAMessageAreNotEchoed)
{
    auto result = ReplayScript::parse("1 \x1b[2Jboom");
    const auto* error = std::get_if<ReplayParseError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message.find('\x1b'), std::string::npos);
}

TEST(ReplayScript, FormattedLinesReadBackAsTheSameCommands)
{
    ReplayCommand report;
    report.delayMs = 12;
    report.kind = Kind::report;
    report.bytes = {0x20, 0x00, 0xff, 0x0a};
    ReplayCommand fail;
    fail.kind = Kind::fail;
    // The value is above the largest signed 32-bit number, hence the cast; format writes the same
    // bits back as e00002eb.
    fail.code = static_cast<std::int32_t>(0xE00002EB);
    ReplayCommand unplug;
    unplug.delayMs = 3000;
    unplug.kind = Kind::unplug;
    ReplayCommand emptyRead; // a read that completed with no bytes
    emptyRead.delayMs = 4;
    emptyRead.kind = Kind::report;
    EXPECT_EQ(ReplayScript::format(report), "12 report 20 00 ff 0a");
    EXPECT_EQ(ReplayScript::format(fail), "0 fail e00002eb");
    const auto script = parsed(ReplayScript::format(report) + "\n" + ReplayScript::format(fail) + "\n"
        + ReplayScript::format(emptyRead) + "\n" + ReplayScript::format(unplug) + "\n");
    ASSERT_EQ(script.commands().size(), 4u);
    // Format does not write the line number, and the parser counts from 1, so the commands made by
    // hand get the lines they landed on before they are compared.
    report.line = 1;
    fail.line = 2;
    emptyRead.line = 3;
    unplug.line = 4;
    EXPECT_EQ(script.commands()[0], report);
    EXPECT_EQ(script.commands()[1], fail);
    EXPECT_EQ(script.commands()[2], emptyRead);
    EXPECT_EQ(script.commands()[3], unplug);
}
