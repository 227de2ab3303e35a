// The application's log lines: "<time> kelvora-arcade[<pid>]: [verede-dazezur] <message>" on standard
// error, one write per line. The message is data, never a format: a percent sign prints as itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

namespace kelvora {

struct Log {
    // Receives each finished line, newline included.
    using Sink = std::function<void(std::string_view line)>;
    // The time base of throttled lines.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::string_view programName = "kelvora-arcade";
    static constexpr std::string_view tag = "[verede-dazezur] ";

    // The most of a message one line shows, in code points, counted after escaping (so "\x1b" counts
    // four). A longer message keeps its first code points up to that many, never splitting a
    // character or an escape, and ends with "… (N more)", N being the code points left out.
    static constexpr std::size_t maxMessageLength = 1000;

    // How often throttled() writes a line for one key.
    static constexpr std::chrono::steady_clock::duration throttleInterval = std::chrono::seconds(1);

    // Any thread. Formats the message with the current time and this process's id and hands the
    // line to the sink.
    static void line(std::string_view message);

    // Any thread. For a failure that can repeat on every event: the first message for a key is
    // written at once, then at most one per throttleInterval for that key. The ones dropped meanwhile
    // are counted, and the next line written for the key ends with
    // " (and N more like it not logged since the last one)". Should a key go quiet while some are
    // dropped, its count waits for the key's next message.
    static void throttled(std::string_view key, std::string_view message);

    // For a failure that something outside can repeat at will and word as it likes (a page whose
    // handlers throw, each time with another text): the first `burst` messages are written as they
    // come, then at most one per throttleInterval, whatever the text, ending with
    // " (and N more not logged since the last one)" when some were dropped meanwhile. restart() begins
    // a new round (a new document). One thread at a time; it reads throttled()'s clock.
    class Limited {
    public:
        explicit Limited(std::size_t burst)
            : burst_(burst)
        {
        }
        void write(std::string_view message);
        // Starts over with a full burst; returns how many were dropped since the last line written,
        // which no line will count now.
        std::size_t restart();

    private:
        std::size_t burst_;
        std::size_t written_ = 0;
        std::size_t dropped_ = 0;
        std::optional<std::chrono::steady_clock::time_point> lastWritten_;
        std::uint64_t clockEpoch_ = 0; // the clock lastWritten_ was read from
    };

    // Replaces the clock throttled() reads (tests step it by hand) and returns the one it replaces.
    // An empty clock restores std::chrono::steady_clock. Every key's history is forgotten, and so is
    // each Limited's last line, since times from two clocks do not compare.
    static Clock setThrottleClock(Clock clock);

    // Replaces the sink (tests capture lines this way) and returns the one it replaces. An empty
    // sink restores the standard-error one.
    static Sink setSink(Sink sink);

    // The standard-error sink: one write(2) of the whole line; only if the kernel takes part of it
    // (a full pipe, a signal) is the rest written after it.
    static void writeToStandardError(std::string_view line);

    // "YYYY-MM-DD HH:MM:SS.mmm kelvora-arcade[pid]: [verede-dazezur] message\n", local time, the
    // message cut to maxMessageLength. So that one message is always one line and can drive no
    // terminal, it is escaped:
    //   line feed, carriage return    \n, \r
    //   other C0 controls and DEL     \xHH (tab stays as is)
    //   C1 controls U+0080..U+009F    \u00HH (from valid UTF-8: C2 80..C2 9F)
    //   bytes that are not UTF-8      \xHH, each byte on its own: a stray continuation byte, a
    //                                 sequence cut short, an overlong form, a surrogate, or past
    //                                 U+10FFFF
    // so \xHH stands for a byte, a control below 80 and a broken byte from 80 up. Every other
    // character, valid UTF-8 of any length, stays as is. A backslash is not escaped.
    static std::string format(std::string_view message, const timespec& now, pid_t pid);

    // The address with no user name or password, to log it: "scheme://user:pass@host/path" and
    // "scheme://user@host/path" become "scheme://host/path". The part taken for user and password
    // runs from after "//" to the last '@' before the next '/', '?' or '#', so an '@' in the path,
    // query or fragment stays. An address with no "//" (say "user:pass@host:8080/x") is read the
    // same way from its start, which also strips "mailto:someone@" from a mail address: losing
    // more than it must is better than logging a password. Anything else, junk included, comes back
    // as it is.
    static std::string address(std::string_view url);

    // A value from outside (a path, an address from the command line) for a one-line message: every
    // control character a '?', so none reaches the terminal; quoted() puts it in double quotes too.
    static std::string printable(std::string_view value);
    static std::string quoted(std::string_view value) { return '"' + printable(value) + '"'; }
};

} // namespace kelvora
