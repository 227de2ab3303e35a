// What a launch opens and with which stick, as the command line and the settings file decide it, or
// what the process does instead (help, version, a mistake to name).
#pragma once

#include <KelvoraVeredeDazezur/Rendering/RenderingChoice.h>
#include <KelvoraVeredeDazezur/Replay/ReplayFile.h>
#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelvora {

// What the process does instead of opening a window: print and exit with a status.
struct EarlyExit {
    int status = 0;
    std::string message; // for standard output (status 0) or standard error
};

struct LaunchPlan {
    std::string url;
    std::shared_ptr<ReplayFile> replay; // checked, and read as it plays
    std::optional<std::string> recordFile;
    RenderingChoice rendering = RenderingChoice::automatic;
    bool fullscreen = false; // --fullscreen; the settings' own fullscreen line is the window's
    // A value of the settings file that could not be used, a line each for standard error, the
    // default taken in its place; and what the page's debug panel says of the first (no path, nothing
    // of the file quoted: any page can read the panel).
    std::vector<std::string> settingsProblems;
    std::optional<std::string> notice;

    static std::string version(); // the project's version, or "dev"

    // The command line and the settings file decide the plan, or an early exit (help, version, a bad
    // option, address or replay file: status 2 with a one-line message). A bad value in the settings
    // file is no early exit: the plan takes the default and names the problem.
    // A --url path without a scheme is a file in `folder`, the working folder.
    static std::variant<LaunchPlan, EarlyExit> make(
        std::span<const char* const> arguments, const Settings& settings, const std::string& folder);
    // The --url of a command line (another launch's), as `make` takes it: the address to open, nothing
    // when there is none, or the one-line mistake.
    static std::variant<std::monostate, std::string, EarlyExit> urlOf(
        const std::optional<std::string>& argument, const std::string& folder);
};

} // namespace kelvora
