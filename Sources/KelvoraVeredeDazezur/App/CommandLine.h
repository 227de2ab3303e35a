// The command line of kelvora-arcade: --help, --version, --url URL, --replay FILE, --record FILE,
// --rendering auto|gpu|cpu, --fullscreen.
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
    bool fullscreen = false;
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

// What --url opens: the address as given, or, when it names no scheme, the file at that path (relative to
// `folder`, the launching process's working folder) as a file URL, as a browser takes it. Nothing when a
// path without a scheme names no file there.
std::optional<std::string> urlOfArgument(const std::string& argument, const std::string& folder);

} // namespace kelvora
