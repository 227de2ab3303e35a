// The command line of kelvora-arcade: --help, --version, --url URL, --replay FILE, --record FILE,
// --rendering auto|gpu|cpu.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include <KelvoraVeredeDazezur/Rendering/RenderingChoice.h>

namespace kelvora {

struct LaunchOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> url;
    std::optional<std::string> replayFile;
    std::optional<std::string> recordFile;
    std::optional<RenderingChoice> rendering; // over the rendering setting
};

struct CommandLineError {
    std::string message; // one line, without the program name
};

std::variant<LaunchOptions, CommandLineError> parseCommandLine(std::span<const char* const> arguments);

std::string usageText();

// Absent when the text is an absolute http, https or file URL; otherwise why it is not.
std::optional<std::string> arcadeURLProblem(const std::string& url);

} // namespace kelvora
