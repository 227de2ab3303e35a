// Recorded stick traffic as text: one command a line, "<delay-ms> <command> [arguments]".
//   report [hex bytes]   the next IN read completes with these bytes (none: an empty read)
//   fail <hex code>      the next IN read completes with this code (never 0, which is success)
//   unplug | plug        the stick departs | arrives again
//   quit                 the application quits
// Blank lines and everything from '#' on are ignored. Each delay counts from the previous command.
// A replay starts with the stick plugged in; report and fail need it plugged in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvora {

struct ReplayCommand {
    enum class Kind { report, fail, unplug, plug, quit };

    std::uint64_t delayMs = 0;
    Kind kind = Kind::quit;
    std::vector<std::uint8_t> bytes; // report
    std::int32_t code = 0; // fail
    int line = 0; // where it stands in the file, for messages

    friend bool operator==(const ReplayCommand&, const ReplayCommand&) = default;
};

struct ReplayParseError {
    int line = 0;
    std::string message; // without file name or line number
};

// Reads a replay a line at a time, keeping only what a later line needs to be checked (whether the stick
// is plugged in), so a file of any length can be played as it is read.
class ReplayLineParser {
public:
    // The next line's command, nothing for a blank or comment line, or the line's error.
    std::variant<std::optional<ReplayCommand>, ReplayParseError> parse(std::string_view line);
    // An error for the line after the last one parsed, for a line too long to be read at all.
    ReplayParseError tooLong() { return {++lineNumber_, "line is longer than 64 KiB"}; }

private:
    int lineNumber_ = 0;
    bool stickAttached_ = true; // a replay starts with the stick plugged in
};

class ReplayScript {
public:
    static constexpr std::uint64_t maxDelayMs = 24ull * 3600 * 1000; // a day; anything longer is a typo
    // One read of the stick's IN endpoint: its 64-byte packet at most.
    static constexpr std::size_t maxReportBytes = 64;
    static constexpr std::size_t maxLineBytes = 64 * 1024;

    static std::variant<ReplayScript, ReplayParseError> parse(std::string_view text);

    const std::vector<ReplayCommand>& commands() const { return commands_; }

    // One line in the same format, for recording: "<delay> report 20 00 ..." and so on.
    static std::string format(const ReplayCommand& command);

private:
    std::vector<ReplayCommand> commands_;
};

} // namespace kelvora
