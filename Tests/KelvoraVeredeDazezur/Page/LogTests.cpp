// Log lines: their format, messages kept as data and on one line, and whole lines on standard error.
#include "LogCapture.h"

#include <KelvoraVeredeDazezur/Page/Log.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kelvora::Log;
using kelvora::testing::LogCapture;

namespace {

// The message part of a formatted line, closing newline included.
std::string formatted(std::string_view text)
{
    const std::string line = Log::format(text, timespec {0, 0}, 1);
    return line.substr(line.find(Log::tag) + Log::tag.size());
}

std::string repeated(std::string_view text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// "YYYY-MM-DD HH:MM:SS.mmm"
bool isStamp(const std::string& text)
{
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    }
    return true;
}

} // namespace

TEST(Log, LineFormat)
{
    const timespec at {1700000000, 987654321};
    const std::string line = Log::format("arcade loaded: http://127.0.0.1/", at, 4242);
    EXPECT_TRUE(isStamp(line.substr(0, 23))) << line;
    EXPECT_EQ(line.substr(19, 4), ".987");
    EXPECT_EQ(line.substr(23), " kelvora-arcade[4242]: [verede-dazezur] arcade loaded: http://127.0.0.1/\n");
}

TEST(Log, MessageIsDataAndStaysOneLine)
{
    const timespec at {0, 0};
    const auto message = [&](std::string_view text) {
        const std::string line = Log::format(text, at, 1);
        return line.substr(line.find(Log::tag) + Log::tag.size());
    };
    EXPECT_EQ(message("100% %s %@ %n %%"), "100% %s %@ %n %%\n");
    EXPECT_EQ(message("stick: ERROR \u2014 caf\u00e9\ttab"), "stick: ERROR \u2014 caf\u00e9\ttab\n");
    EXPECT_EQ(message("two\nlines\r\nand \x1b[31mred\x7f"), "two\\nlines\\r\\nand \\x1b[31mred\\x7f\n");
    EXPECT_EQ(message(std::string_view("nul\0byte", 8)), "nul\\x00byte\n");
    EXPECT_EQ(message(""), "\n");
}

TEST(Log, SinkIsReplaceableAndRestorable)
{
    {
        LogCapture outer;
        {
            LogCapture inner;
            Log::line("to inner");
            EXPECT_EQ(inner.messages(), std::vector<std::string> {"to inner"});
        }
        Log::line("to outer");
        EXPECT_EQ(outer.messages(), std::vector<std::string> {"to outer"});
        const std::string line = outer.lines().at(0);
        EXPECT_NE(line.find(" kelvora-arcade[" + std::to_string(getpid()) + "]: [verede-dazezur] to outer\n"),
            std::string::npos);
    }
    EXPECT_FALSE(Log::setSink({})); // the standard-error sink was back
}

// Lines from many threads reach standard error whole: one write each, never interleaved.
TEST(Log, StandardErrorGetsWholeLinesFromManyThreads)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedError = dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ASSERT_EQ(dup2(pipeEnds[1], STDERR_FILENO), STDERR_FILENO);
    close(pipeEnds[1]);

    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Log::line("writer " + std::to_string(t) + " line " + std::to_string(i) + " "
                    + std::string(150, 'x'));
        });
    }
    for (auto& writer : writers)
        writer.join();
    dup2(savedError, STDERR_FILENO); // closes the pipe's last write end, so the reader finishes
    close(savedError);
    reader.join();
    close(pipeEnds[0]);

    const std::string prefix = " kelvora-arcade[" + std::to_string(getpid()) + "]: [verede-dazezur] writer ";
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < received.size()) {
        const std::size_t end = received.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = received.substr(start, end - start);
        ASSERT_TRUE(isStamp(line.substr(0, 23))) << line;
        ASSERT_EQ(line.substr(23, prefix.size()), prefix) << line;
        ASSERT_EQ(line.substr(line.size() - 151), " " + std::string(150, 'x')) << line;
        seen.insert(line.substr(23));
        start = end + 1;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
}

// C1 controls and bytes that are not UTF-8 are escaped like C0 ones; good UTF-8 of every length
// stays.
TEST(Log, EscapesC1ControlsAndBrokenUtf8)
{
    struct Case {
        std::string_view message, shown;
    };
    const Case cases[] = {
        {"\xc2\x9b"
         "31m CSI",
            "\\u009b31m CSI"},
        {"\xc2\x80|\xc2\x85|\xc2\x9d|\xc2\x9f", "\\u0080|\\u0085|\\u009d|\\u009f"},
        {"nbsp\xc2\xa0stays \xc2\xbf", "nbsp\xc2\xa0stays \xc2\xbf"},
        {"lone \x9b continuation", "lone \\x9b continuation"},
        {"cut short \xe2\x80", "cut short \\xe2\\x80"},
        {"cut short \xf0\x9f\x8e then ascii", "cut short \\xf0\\x9f\\x8e then ascii"},
        {"lead then C0 \xc2\x1b", "lead then C0 \\xc2\\x1b"},
        {"overlong \xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
            "overlong \\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xf4\x90\x80\x80 \xf5\xff\xfe", "past U+10FFFF \\xf4\\x90\\x80\\x80 \\xf5\\xff\\xfe"},
        {"broken then good \xe2\xc3\xa9", "broken then good \\xe2\xc3\xa9"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae \xed\x9f\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf",
            "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae \xed\x9f\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.message), std::string(c.shown) + "\n") << c.message;
}

// A long message keeps its first thousand code points, counted after escaping, and says how many
// it left out; a character or an escape at the boundary is never split.
TEST(Log, CutsLongMessagesAtACharacter)
{
    const std::string a999(999, 'a'), a1000(1000, 'a');
    const std::string e = "\xc3\xa9", gamepad = "\xf0\x9f\x8e\xae", more = "\xe2\x80\xa6 (";
    struct Case {
        std::string message, shown;
    };
    const Case cases[] = {
        {a1000, a1000},
        {a1000 + "b", a1000 + more + "1 more)"},
        {a999 + e + e, a999 + e + more + "1 more)"},
        {a999 + gamepad + gamepad + gamepad, a999 + gamepad + more + "2 more)"},
        {repeated(e, 2000), repeated(e, 1000) + more + "1000 more)"},
        {std::string(998, 'a') + "\x1b" + "b", std::string(998, 'a') + more + "5 more)"},
        {a999 + "\xc2\x9b", a999 + more + "6 more)"},
        {a1000 + "\xff\n", a1000 + more + "6 more)"},
        {std::string(100000, 'x'), std::string(1000, 'x') + more + "99000 more)"},
    };
    for (const Case& c : cases) {
        const std::string shown = formatted(c.message);
        EXPECT_EQ(shown, c.shown + "\n") << c.message.size() << " bytes";
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
    }
}

namespace {

// Throttled lines against a clock the test moves by hand.
class LogThrottle : public ::testing::Test {
protected:
    LogThrottle()
    {
        previousClock_
            = Log::setThrottleClock([this] { return start_ + std::chrono::milliseconds(now_.load()); });
    }
    ~LogThrottle() override { Log::setThrottleClock(std::move(previousClock_)); }

    std::atomic<long> now_ {0}; // milliseconds
    LogCapture capture_;

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Log::Clock previousClock_;
};

} // namespace

TEST_F(LogThrottle, FirstAtOnceThenOnePerSecondPerKeyWithTheCountDropped)
{
    struct Step {
        long at;
        std::string_view key, message;
    };
    const Step steps[] = {
        {0, "pad", "pad 1"},
        {0, "page", "page 1"}, // another key is not held back by the first
        {1, "pad", "pad 2"},
        {500, "pad", "pad 3"},
        {999, "pad", "pad 4"},
        {999, "page", "page 2"},
        {1000, "pad", "pad 5"},
        {1200, "pad", "pad 6"},
        {1500, "page", "page 3"},
        {1999, "pad", "pad 7"},
        {7000, "pad", "pad 8"}, // the count waits for the key's next line, however late
        {7000, "pad", "pad 9"},
        {8000, "pad", "pad 10"},
        {9000, "page", "page 4"}, // nothing dropped since page 3: no count
        {9000, "pad", "pad 11"},
    };
    for (const Step& step : steps) {
        now_ = step.at;
        Log::throttled(step.key, step.message);
    }
    const std::string_view since = " more like it not logged since the last one)";
    EXPECT_EQ(capture_.messages(),
        (std::vector<std::string> {
            "pad 1",
            "page 1",
            "pad 5 (and 3" + std::string(since),
            "page 3 (and 1" + std::string(since),
            "pad 8 (and 2" + std::string(since),
            "pad 10 (and 1" + std::string(since),
            "page 4",
            "pad 11",
        }));
}

// The count survives a message cut for length, and a throttled message is escaped like any other.
TEST_F(LogThrottle, CountShowsAfterALongOrEscapedMessage)
{
    Log::throttled("long", std::string(1200, 'z'));
    Log::throttled("long", "dropped");
    Log::throttled("escape", "\x1b[2J\xc2\x9b");
    now_ = 1000;
    Log::throttled("long", std::string(1200, 'z'));
    EXPECT_EQ(capture_.messages(),
        (std::vector<std::string> {
            std::string(1000, 'z') + "\xe2\x80\xa6 (200 more)",
            "\\x1b[2J\\u009b",
            std::string(1000, 'z')
                + "\xe2\x80\xa6 (200 more) (and 1 more like it not logged since the last one)",
        }));
}

// Many threads on one key within one second: one line, and every other call in the next line's count.
TEST_F(LogThrottle, CountsEveryCallFromManyThreads)
{
    constexpr int threads = 8, perThread = 500;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([] {
            for (int i = 0; i < perThread; ++i) {
                Log::throttled("busy", "busy");
                Log::throttled("other " + std::to_string(i % 2), "other");
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(capture_.messages().size(), 3u);
    now_ = 1000;
    Log::throttled("busy", "busy again");
    EXPECT_EQ(capture_.messages().back(),
        "busy again (and " + std::to_string(threads * perThread - 1)
            + " more like it not logged since the last one)");
}

// A limited failure, whatever its text: the burst at once, then one a second with the count of the others;
// a restart gives a new burst and hands back the count no line gave, and another clock forgets the time.
TEST_F(LogThrottle, LimitedWritesABurstThenOneASecondWhateverTheText)
{
    Log::Limited limited(2);
    struct Step {
        long at;
        std::string message;
    };
    const auto play = [&](std::initializer_list<Step> steps) {
        for (const Step& step : steps) {
            now_ = step.at;
            limited.write(step.message);
        }
    };
    play({{0, "one"}, {0, "two"}, {1, "three"}, {500, "four"}, {1000, "five"}, {1500, "six"}, {1999, "seven"},
        {2000, "eight"}, {2001, "nine"}});
    EXPECT_EQ(limited.restart(), 1u) << "nine";
    play({{2001, "ten"}, {2001, "eleven"}, {2002, "twelve"}, {2002, "thirteen"}});
    // Times of another clock do not compare with the last line's: the next one is written.
    Log::Clock mine = Log::setThrottleClock({});
    limited.write("fourteen");
    Log::setThrottleClock(std::move(mine));
    const auto counted = [](const std::string& message, int more) {
        return message + " (and " + std::to_string(more) + " more not logged since the last one)";
    };
    EXPECT_EQ(capture_.messages(),
        (std::vector<std::string> {
            "one", "two", counted("five", 2), counted("eight", 2), "ten", "eleven", counted("fourteen", 2)}));
    EXPECT_EQ(limited.restart(), 0u);
}

TEST(Log, AddressLosesUserAndPassword)
{
    struct Case {
        std::string_view address, logged;
    };
    const Case cases[] = {
        {"https://user:secret@arcade.example/play?level=2#top", "https://arcade.example/play?level=2#top"},
        {"http://user@127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"ftp://:secret@host", "ftp://host"},
        {"http://@host/", "http://host/"},
        {"http://us%40er:p@ss@host/x", "http://host/x"}, // the last '@' before the path ends it
        {"http://user:pw@[::1]:8080/pad", "http://[::1]:8080/pad"},
        {"http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/"},
        {"http://host/users/@me?to=a@b#c@d", "http://host/users/@me?to=a@b#c@d"},
        {"http://host?mail=a@b", "http://host?mail=a@b"},
        {"https://arcade.example/", "https://arcade.example/"},
        {"//user:pw@host/path", "//host/path"},
        {"user:pass@host:8080/x", "host:8080/x"},
        {"user@host", "host"},
        {"host:8080/a@b", "host:8080/a@b"},
        {"arcade.example", "arcade.example"},
        {"file:///home/player/games/a@b.html", "file:///home/player/games/a@b.html"},
        {"about:blank", "about:blank"},
        {"", ""},
        {"@", ""},
        {"://", "://"},
        {"://@", "://"},
        {"http://", "http://"},
        {"@@@/@", "/@"},
        {std::string_view("a\0b@c", 5), "c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Log::address(c.address), c.logged) << c.address;
}
