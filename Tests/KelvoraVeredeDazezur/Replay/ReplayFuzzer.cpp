// ReplayScript::parse on arbitrary bytes: never crashes, refuses with a line number and a printable
// one-line message, and whatever it accepts reads back the same after ReplayScript::format.
#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using kelvora::ReplayCommand;
using kelvora::ReplayParseError;
using kelvora::ReplayScript;

// Feeds the bytes to ReplayScript::parse and follows one of two paths: a refusal has its line and
// message checked, while an accepted script is checked command by command, formatted, parsed again
// and compared. A broken rule aborts the process, which the fuzzer reports as a crash, and this
// works in builds where assert is disabled.
void check(bool condition)
{
    if (!condition) std::abort();
}

bool printable(const std::string& message)
{
    // Through unsigned char, bytes from 0x80 up pass; as signed values they would be negative and
    // fall below 0x20.
    for (unsigned char c : message) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return !message.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = ReplayScript::parse(text);
    if (const auto* error = std::get_if<ReplayParseError>(&parsed)) {
        check(error->line >= 1);
        check(printable(error->message));
        return 0;
    }
    const ReplayScript& script = std::get<ReplayScript>(parsed);
    std::string written;
    // Follows the plug state alongside the parser: a script starts with the stick attached, and a
    // report or failure is valid only while it is.
    bool attached = true;
    int lastLine = 0;
    for (const ReplayCommand& command : script.commands()) {
        // Starting from 0, this asks for line numbers that begin at 1 or later and strictly rise.
        check(command.line > lastLine);
        lastLine = command.line;
        check(command.delayMs <= ReplayScript::maxDelayMs);
        if (command.kind == ReplayCommand::Kind::report)
            check(command.bytes.size() <= ReplayScript::maxReportBytes);
        else
            check(command.bytes.empty());
        if (command.kind == ReplayCommand::Kind::report || command.kind == ReplayCommand::Kind::fail)
            check(attached);
        if (command.kind == ReplayCommand::Kind::fail) check(command.code != 0);
        if (command.kind == ReplayCommand::Kind::unplug) attached = false;
        if (command.kind == ReplayCommand::Kind::plug) attached = true;
        const std::string line = ReplayScript::format(command);
        check(line.find('\n') == std::string::npos);
        written += line + "\n";
    }

    const auto reread = ReplayScript::parse(written);
    check(std::holds_alternative<ReplayScript>(reread));
    const auto& again = std::get<ReplayScript>(reread).commands();
    // The sizes have to match before the loop, which indexes both lists with one counter.
    check(again.size() == script.commands().size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        ReplayCommand original = script.commands()[i];
        original.line = static_cast<int>(i) + 1; // one command a line once written
        check(again[i] == original);
    }
    return 0;
}
