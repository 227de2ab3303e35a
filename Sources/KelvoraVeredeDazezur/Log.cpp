// Formats log lines and writes them to standard error, or to a sink that tests put in its place.
#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace kelvora {

namespace {

std::mutex sinkMutex;
// Shared, so a thread still writing a line keeps its sink alive while setSink puts another in
// place.
std::shared_ptr<const Log::Sink> currentSink; // empty: standard error

} // namespace

std::string Log::format(std::string_view message, const timespec& now, pid_t pid)
{
    struct tm local { };
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // strftime's length leaves out the terminator, so the milliseconds overwrite it. The division
    // cuts off rather than rounds: 999999999 ns gives .999, never a fourth digit.
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ld", now.tv_nsec / 1000000);

    std::string line;
    line.reserve(message.size() + 64);
    line += stamp;
    line += ' ';
    line += programName;
    line += '[';
    line += std::to_string(pid);
    line += "]: ";
    line += tag;
    for (char ch : message) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for
        // control characters and index hex out of range. As unsigned it is copied unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xF];
        } else {
            line += ch;
        }
    }
    line += '\n';
    return line;
}

void Log::line(std::string_view message)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string text = format(message, now, getpid());
    std::shared_ptr<const Sink> sink;
    {
        // The lock covers only the pointer copy. A sink may therefore call Log itself without
        // deadlock, but it can also be run by several threads at once.
        std::lock_guard lock(sinkMutex);
        sink = currentSink;
    }
    if (sink) {
        (*sink)(text);
    } else {
        writeToStandardError(text);
    }
}

Log::Sink Log::setSink(Sink sink)
{
    std::shared_ptr<const Sink> next;
    // An empty sink is stored as a null pointer, which is what line() tests for.
    if (sink) next = std::make_shared<const Sink>(std::move(sink));
    std::lock_guard lock(sinkMutex);
    std::shared_ptr<const Sink> previous = std::exchange(currentSink, std::move(next));
    if (!previous) return {};
    return *previous;
}

void Log::writeToStandardError(std::string_view line)
{
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return; // nowhere to report a failing standard error
        }
        // After a partial write only the rest is sent: 60 of 100 bytes taken leaves 40.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace kelvora
