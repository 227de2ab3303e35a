// Log lines: their format, messages kept as data and on one line, and whole lines on standard error.
#include "LogCapture.h"

#include <KelvoraVeredeDazezur/Log.h>

#include <cctype>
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

// "YYYY-MM-DD HH:MM:SS.mmm"
bool isStamp(const std::string& text)
{
    // A 'd' stands for any digit and every other character for itself.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    // Checked first, because the loop indexes text by the length of shape.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Either branch yields true on a mismatch. The cast is needed because isdigit is undefined
        // for negative char values.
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
    // The fraction is cut, not rounded: 987654321 nanoseconds would round to .988.
    EXPECT_EQ(line.substr(19, 4), ".987");
    EXPECT_EQ(line.substr(23), " kelvora-arcade[4242]: [verede-dazezur] arcade loaded: http://127.0.0.1/\n");
}

TEST(Log, MessageIsDataAndStaysOneLine)
{
    const timespec at {0, 0};
    // Cuts off everything up to and including the tag, whose trailing space belongs to it, so the
    // expected texts start with the message itself.
    const auto message = [&](std::string_view text) {
        const std::string line = Log::format(text, at, 1);
        return line.substr(line.find(Log::tag) + Log::tag.size());
    };
    EXPECT_EQ(message("100% %s %@ %n %%"), "100% %s %@ %n %%\n");
    EXPECT_EQ(message("stick: ERROR \u2014 caf\u00e9\ttab"), "stick: ERROR \u2014 caf\u00e9\ttab\n");
    // Line breaks become a backslash and a letter, other control characters \x and two hex digits.
    // The tab and the non-ASCII letters above pass unchanged.
    EXPECT_EQ(message("two\nlines\r\nand \x1b[31mred\x7f"), "two\\nlines\\r\\nand \\x1b[31mred\\x7f\n");
    // The length is given because a string_view made from the bare literal would end at the NUL: 3
    // + 1 + 4 = 8 bytes.
    EXPECT_EQ(message(std::string_view("nul\0byte", 8)), "nul\\x00byte\n");
    EXPECT_EQ(message(""), "\n");
}

TEST(Log, SinkIsReplaceableAndRestorable)
{
    {
        LogCapture outer;
        {
            // Takes over the sink while it lives; its end must give the sink back to outer, not to
            // standard error.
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
    // Kept so that standard error can be put back once the writers are done.
    const int savedError = dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ASSERT_EQ(dup2(pipeEnds[1], STDERR_FILENO), STDERR_FILENO);
    // Leaves standard error as the pipe's only write end. With this one open as well, the reader
    // would never see the end of the data.
    close(pipeEnds[1]);

    std::string received;
    // The reader must run alongside the writers: 1600 lines of over 150 bytes exceed the usual
    // pipe buffer, and writers would block on a full one.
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
    // After this join no other thread touches received, so it is read below without a lock.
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
        // The 151 characters are the space and the 150 x's; a line torn by another writer would
        // break this tail or the prefix.
        ASSERT_EQ(line.substr(line.size() - 151), " " + std::string(150, 'x')) << line;
        // Without its stamp a line is still unique by writer and line number, so 1600 entries mean
        // that none was lost.
        seen.insert(line.substr(23));
        start = end + 1;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
}
