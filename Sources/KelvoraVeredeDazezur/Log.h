// The application's log lines: "<time> kelvora-arcade[<pid>]: [verede-dazezur] <message>" on standard
// error, one write per line. The message is data, never a format: a percent sign prints as itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

namespace kelvora {

struct Log {
    // Receives each finished line, newline included.
    using Sink = std::function<void(std::string_view line)>;

    static constexpr std::string_view programName = "kelvora-arcade";
    static constexpr std::string_view tag = "[verede-dazezur] ";

    // Any thread. Formats the message with the current time and this process's id and hands the
    // line to the sink.
    static void line(std::string_view message);

    // Replaces the sink (tests capture lines this way) and returns the one it replaces. An empty
    // sink restores the standard-error one.
    static Sink setSink(Sink sink);

    // The standard-error sink: one write(2) of the whole line; only if the kernel takes part of it
    // (a full pipe, a signal) is the rest written after it.
    static void writeToStandardError(std::string_view line);

    // "YYYY-MM-DD HH:MM:SS.mmm kelvora-arcade[pid]: [verede-dazezur] message\n", local time. A line
    // feed or carriage return inside the message becomes the two characters \n or \r, and any other
    // control character (except tab) becomes \xHH, so one message is always one line and cannot
    // drive a terminal.
    static std::string format(std::string_view message, const timespec& now, pid_t pid);
};

} // namespace kelvora
