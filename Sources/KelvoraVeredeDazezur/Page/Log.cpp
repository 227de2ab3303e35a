// Formats log lines and writes them to standard error, or to a sink that tests put in its place.
#include "Log.h"

#include <KelvoraVeredeDazezur/PageScripts/JsString.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace kelvora {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const Log::Sink> currentSink; // empty: standard error

// One character of a message as its line shows it: the bytes as they are, or an escape.
struct Piece {
    std::size_t bytes = 1; // taken from the message
    char escape[7] {};
    std::size_t escapeLength = 0; // 0: no escape

    // Escapes are ASCII, so each of their characters is a code point.
    std::size_t codePoints() const { return escapeLength ? escapeLength : 1; }
};

Piece pieceAt(std::string_view text, std::size_t at)
{
    static constexpr char hex[] = "0123456789abcdef";
    Piece piece;
    const auto put = [&](std::string_view escape) {
        escape.copy(piece.escape, sizeof piece.escape);
        piece.escapeLength = escape.size();
    };
    const auto putHex = [&](std::string_view prefix, unsigned value) {
        put(prefix);
        piece.escape[piece.escapeLength++] = hex[(value >> 4) & 0xF];
        piece.escape[piece.escapeLength++] = hex[value & 0xF];
    };
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
        put("\\n");
    } else if (byte == '\r') {
        put("\\r");
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        putHex("\\x", byte);
    } else if (byte >= 0x80) {
        char32_t codePoint;
        const std::size_t length = decodeUTF8(text.substr(at), codePoint);
        if (length == 0) {
            putHex("\\x", byte); // only this byte: the next one may start a good character
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            putHex("\\u00", static_cast<unsigned char>(text[at + 1])); // C2 xx is U+00xx
            piece.bytes = 2;
        } else {
            piece.bytes = length;
        }
    }
    return piece;
}

void append(std::string& line, std::string_view text, std::size_t at, const Piece& piece)
{
    if (piece.escapeLength)
        line.append(piece.escape, piece.escapeLength);
    else
        line.append(text.substr(at, piece.bytes));
}

// `trailer` is the logger's own text, put after the cut so that it always shows.
std::string formatLine(std::string_view message, std::string_view trailer, const timespec& now, pid_t pid)
{
    struct tm local { };
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ld", now.tv_nsec / 1000000);

    std::string line;
    line.reserve(std::min(message.size(), 4 * Log::maxMessageLength) + trailer.size() + 96);
    line += stamp;
    line += ' ';
    line += Log::programName;
    line += '[';
    line += std::to_string(pid);
    line += "]: ";
    line += Log::tag;
    std::size_t at = 0, shown = 0;
    while (at < message.size()) {
        const Piece piece = pieceAt(message, at);
        if (shown + piece.codePoints() > Log::maxMessageLength) break;
        append(line, message, at, piece);
        shown += piece.codePoints();
        at += piece.bytes;
    }
    if (at < message.size()) {
        std::size_t more = 0;
        while (at < message.size()) {
            const Piece piece = pieceAt(message, at);
            more += piece.codePoints();
            at += piece.bytes;
        }
        line += "\u2026 (";
        line += std::to_string(more);
        line += " more)";
    }
    line += trailer;
    line += '\n';
    return line;
}

void emit(std::string_view message, std::string_view trailer)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string text = formatLine(message, trailer, now, getpid());
    std::shared_ptr<const Log::Sink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = currentSink;
    }
    if (sink) {
        (*sink)(text);
    } else {
        Log::writeToStandardError(text);
    }
}

struct KeyHistory {
    std::chrono::steady_clock::time_point lastWritten;
    std::size_t dropped = 0;
};

// Keys that have had no message for an interval and owe no count behave as keys never seen, so
// they are forgotten once there are this many: a key made from a device name or an address cannot
// grow the table without end.
constexpr std::size_t keysKept = 256;

std::mutex throttleMutex;
Log::Clock throttleClock; // empty: std::chrono::steady_clock
std::uint64_t throttleClockEpoch = 0; // counts the clocks put in place
std::map<std::string, KeyHistory, std::less<>> throttleHistory;

std::string notLoggedSince(std::size_t dropped, std::string_view like)
{
    return " (and " + std::to_string(dropped) + " more " + std::string(like)
        + "not logged since the last one)";
}

} // namespace

std::string Log::format(std::string_view message, const timespec& now, pid_t pid)
{
    return formatLine(message, {}, now, pid);
}

void Log::line(std::string_view message) { emit(message, {}); }

void Log::throttled(std::string_view key, std::string_view message)
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(throttleMutex);
        // Read under the lock, so that times reach the table in order even from several threads.
        const auto now = throttleClock ? throttleClock() : std::chrono::steady_clock::now();
        auto found = throttleHistory.find(key);
        if (found == throttleHistory.end()) {
            if (throttleHistory.size() >= keysKept) {
                std::erase_if(throttleHistory, [&](const auto& entry) {
                    return entry.second.dropped == 0 && now - entry.second.lastWritten >= throttleInterval;
                });
            }
            throttleHistory.emplace(std::string(key), KeyHistory {now, 0});
        } else if (now - found->second.lastWritten < throttleInterval) {
            ++found->second.dropped;
            return;
        } else {
            dropped = std::exchange(found->second.dropped, 0);
            found->second.lastWritten = now;
        }
    }
    if (dropped == 0) {
        emit(message, {});
    } else {
        emit(message, notLoggedSince(dropped, "like it "));
    }
}

void Log::Limited::write(std::string_view message)
{
    std::chrono::steady_clock::time_point now;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(throttleMutex);
        now = throttleClock ? throttleClock() : std::chrono::steady_clock::now();
        epoch = throttleClockEpoch;
    }
    // After the burst, its last line counts as the last one written.
    const bool recent = lastWritten_ && clockEpoch_ == epoch && now - *lastWritten_ < throttleInterval;
    if (written_ >= burst_ && recent) {
        ++dropped_;
        return;
    }
    if (written_ < burst_) ++written_;
    lastWritten_ = now;
    clockEpoch_ = epoch;
    const std::size_t dropped = std::exchange(dropped_, 0);
    emit(message, dropped ? notLoggedSince(dropped, {}) : std::string());
}

std::size_t Log::Limited::restart()
{
    written_ = 0;
    lastWritten_.reset();
    return std::exchange(dropped_, 0);
}

Log::Clock Log::setThrottleClock(Clock clock)
{
    std::lock_guard lock(throttleMutex);
    throttleHistory.clear();
    ++throttleClockEpoch;
    return std::exchange(throttleClock, std::move(clock));
}

Log::Sink Log::setSink(Sink sink)
{
    std::shared_ptr<const Sink> next;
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
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string Log::printable(std::string_view value)
{
    std::string text;
    for (unsigned char c : value)
        text += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return text;
}

std::string Log::address(std::string_view url)
{
    std::size_t start = 0;
    const std::size_t firstSeparator = url.find_first_of("/?#");
    if (firstSeparator != std::string_view::npos && url.substr(firstSeparator, 2) == "//"
        && (firstSeparator == 0 || url[firstSeparator - 1] == ':'))
        start = firstSeparator + 2;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    // The last '@': a password with an '@' of its own that was never percent-encoded goes too.
    const std::size_t at = url.substr(start, end - start).rfind('@');
    std::string result(url);
    if (at != std::string_view::npos) result.erase(start, at + 1);
    return result;
}

} // namespace kelvora
