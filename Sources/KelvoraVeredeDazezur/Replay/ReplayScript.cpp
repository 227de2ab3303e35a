// Parsing and writing of replay files. Every line is checked; nothing in a file can crash the reader.
#include "ReplayScript.h"

#include <charconv>
#include <cstdio>

namespace kelvora {

namespace {

// Turns replay text into commands and commands back into text. ReplayScript::parse cuts the text
// at newlines and hands the pieces in file order to one ReplayLineParser, whose line count and
// plugged-in state carry over from call to call. The line parser consumes a line from left to
// right through nextWord: delay, command name, then arguments. Its first error ends the whole
// parse. format writes the notation that the parser reads.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits off the next word; `rest` keeps what follows it.
std::string_view nextWord(std::string_view& rest)
{
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end]))
        ++end;
    std::string_view word = rest.substr(0, end);
    // Trimming here lets callers test rest.empty() for leftover arguments: "10 report 20 00" gives
    // "10" and leaves "report 20 00". An exhausted rest yields an empty word, not an error.
    rest = trim(rest.substr(end));
    return word;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string printable(std::string_view word)
{
    std::string shown;
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
    // characters.
    for (char c : word.substr(0, 40))
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return word.size() > 40 ? shown + "..." : shown;
}

} // namespace

std::variant<std::optional<ReplayCommand>, ReplayParseError> ReplayLineParser::parse(std::string_view line)
{
    // Counted before any check, so blank, comment and failing lines keep later numbers right.
    const int lineNumber = ++lineNumber_;
    auto fail = [&](std::string message) { return ReplayParseError {lineNumber, std::move(message)}; };
    if (line.size() > ReplayScript::maxLineBytes) return fail("line is longer than 64 KiB");
    // The cut applies even inside a word, so "10 plug#x" is a plug; the length check above still
    // counted the comment.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view rest = trim(line);
    if (rest.empty()) return std::nullopt;

    ReplayCommand command;
    command.line = lineNumber;
    const std::string_view delay = nextWord(rest);
    const auto [end, error] = std::from_chars(delay.data(), delay.data() + delay.size(), command.delayMs);
    // from_chars stops at the first non-digit, so comparing end refuses "12ms". A sign or a number
    // too big for 64 bits sets error instead.
    if (error != std::errc() || end != delay.data() + delay.size())
        return fail("expected a delay in milliseconds, found \"" + printable(delay) + "\"");
    if (command.delayMs > ReplayScript::maxDelayMs)
        return fail("delay " + std::string(delay) + " ms is longer than a day");

    const std::string_view name = nextWord(rest);
    if (name == "report") {
        command.kind = ReplayCommand::Kind::report;
        // The first digit of a pair waits here; -1 means none is waiting. For "1f", 1 waits, then
        // 1 << 4 | 15 gives 31. Spaces may separate pairs but not split them: "2000" equals "20
        // 00", while "2 0" is refused.
        int high = -1;
        for (char c : rest) {
            if (isSpace(c)) {
                if (high >= 0) return fail("report bytes must be pairs of hex digits");
                continue;
            }
            const int digit = hexDigit(c);
            if (digit < 0) return fail("report bytes must be hex digits, found '" + printable({&c, 1}) + "'");
            if (high < 0) {
                high = digit;
            } else {
                // Tested before the push, so 64 bytes pass and completing a 65th fails.
                if (command.bytes.size() == ReplayScript::maxReportBytes)
                    return fail("report is longer than the stick's 64-byte packet");
                command.bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        if (high >= 0) return fail("report bytes must be pairs of hex digits");
    } else if (name == "fail") {
        command.kind = ReplayCommand::Kind::fail;
        std::string_view code = nextWord(rest);
        // from_chars does not accept a 0x prefix, even in base 16.
        if (code.starts_with("0x") || code.starts_with("0X")) code.remove_prefix(2);
        std::uint32_t value = 0;
        const auto [codeEnd, codeError] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
        if (code.empty() || codeError != std::errc() || codeEnd != code.data() + code.size())
            return fail("fail needs a hex code such as e00002ed");
        if (value == 0) return fail("fail 0 is a read that succeeded; give the failure's code");
        // Codes such as e00002ed exceed the signed range, so they are parsed unsigned and the same
        // 32 bits are kept, here as -536870163.
        command.code = static_cast<std::int32_t>(value);
        if (!rest.empty()) return fail("fail takes one code, found more: \"" + printable(rest) + "\"");
    } else if (name == "unplug" || name == "plug" || name == "quit") {
        command.kind = name == "unplug" ? ReplayCommand::Kind::unplug
            : name == "plug"            ? ReplayCommand::Kind::plug
                                        : ReplayCommand::Kind::quit;
        if (!rest.empty()) return fail(std::string(name) + " takes no arguments");
    } else if (name.empty()) {
        return fail("expected a command after the delay");
    } else {
        return fail("unknown command \"" + printable(name) + "\" (report, fail, unplug, plug or quit)");
    }
    const bool readsTheStick
        = command.kind == ReplayCommand::Kind::report || command.kind == ReplayCommand::Kind::fail;
    // Such a command would wait for a read forever, holding up the plug that follows it.
    if (readsTheStick && !stickAttached_)
        return fail(std::string(name) + " while the stick is unplugged (put a plug command before it)");
    // Changed only after every check has passed, so a refused line leaves the state alone.
    // Repeating unplug or plug is accepted.
    if (command.kind == ReplayCommand::Kind::unplug) stickAttached_ = false;
    if (command.kind == ReplayCommand::Kind::plug) stickAttached_ = true;
    return command;
}

std::variant<ReplayScript, ReplayParseError> ReplayScript::parse(std::string_view text)
{
    ReplayScript script;
    ReplayLineParser parser;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // Without a newline, find returns npos and substr takes all that remains, so an
        // unterminated last line is still parsed.
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        auto parsed = parser.parse(line);
        if (auto* error = std::get_if<ReplayParseError>(&parsed)) return std::move(*error);
        if (auto& command = std::get<std::optional<ReplayCommand>>(parsed))
            script.commands_.push_back(std::move(*command));
    }
    return script;
}

std::string ReplayScript::format(const ReplayCommand& command)
{
    std::string line = std::to_string(command.delayMs) + " ";
    switch (command.kind) {
    case ReplayCommand::Kind::report: {
        line += "report";
        // Room for a space, two digits and the terminating NUL.
        char pair[4];
        for (std::uint8_t byte : command.bytes) {
            std::snprintf(pair, sizeof pair, " %02x", byte);
            line += pair;
        }
        break;
    }
    case ReplayCommand::Kind::fail: {
        char code[16];
        // The unsigned cast prints a negative code as its eight-digit bit pattern, which parses
        // back to the same value.
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(command.code));
        line += "fail ";
        line += code;
        break;
    }
    case ReplayCommand::Kind::unplug:
        line += "unplug";
        break;
    case ReplayCommand::Kind::plug:
        line += "plug";
        break;
    case ReplayCommand::Kind::quit:
        line += "quit";
        break;
    }
    // No newline is added; the caller supplies it.
    return line;
}

} // namespace kelvora
