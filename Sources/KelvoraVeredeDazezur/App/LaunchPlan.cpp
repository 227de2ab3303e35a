/*
 * Turns the arguments and the settings into either a plan for the window or an exit status with a
 * message. The steps run in a fixed order, parsing, help and version, address, rendering, replay
 * file, and the first one that fails on the command line's account ends the work with status 2. A
 * bad settings value is gathered in the plan instead, and the launch goes on with a default. The
 * address step stands apart in urlOf, so that it can also be applied to an argument alone.
 */
#include "LaunchPlan.h"

#include "CommandLine.h"

#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/Windows/ArcadeWindow.h>

#ifndef KELVORA_VERSION
#define KELVORA_VERSION ""
#endif

namespace kelvora {

std::string LaunchPlan::version()
{
    const std::string_view compiled = KELVORA_VERSION;
    return compiled.empty() ? "dev" : std::string(compiled);
}

// Three outcomes: monostate leaves the choice to the caller, a string is an address that passed
// both checks, and an EarlyExit carries the mistake.
std::variant<std::monostate, std::string, EarlyExit> LaunchPlan::urlOf(
    const std::optional<std::string>& argument, const std::string& folder)
{
    if (!argument) return std::monostate {};
    const std::optional<std::string> url = urlOfArgument(*argument, folder);
    if (!url)
        return EarlyExit {2,
            "kelvora-arcade: --url " + Log::quoted(Log::address(*argument))
                + " is no file, and names no scheme such as https://"};
    // Checks the resolved address, not the raw argument, so a path that became a file URL goes
    // through the same test.
    if (auto problem = arcadeURLProblem(*url))
        return EarlyExit {2,
            "kelvora-arcade: --url " + Log::quoted(Log::address(*url))
                + " is not an absolute http, https or file URL: " + *problem};
    return *url;
}

std::variant<LaunchPlan, EarlyExit> LaunchPlan::make(
    std::span<const char* const> arguments, const Settings& settings, const std::string& folder)
{
    auto parsed = parseCommandLine(arguments);
    if (auto* error = std::get_if<CommandLineError>(&parsed))
        return EarlyExit {2, "kelvora-arcade: " + error->message};
    const LaunchOptions& options = std::get<LaunchOptions>(parsed);
    // Help and version come before any address or file is looked at, so --help beside a bad --url
    // still prints the usage with status 0.
    if (options.help) return EarlyExit {0, usageText()};
    if (options.version) return EarlyExit {0, "kelvora-arcade " + version() + "\n"};

    LaunchPlan plan;
    plan.fullscreen = options.fullscreen;
    auto url = urlOf(options.url, folder);
    if (auto* exit = std::get_if<EarlyExit>(&url)) return std::move(*exit);
    // The setting is consulted only without --url, so a bad arcade-url goes unmentioned when the
    // command line overrides it.
    if (auto* given = std::get_if<std::string>(&url)) {
        plan.url = std::move(*given);
    } else if (auto configured = settings.arcadeURL()) {
        // A mistake in the settings file must not keep the window from opening (a launcher shows no
        // standard error): it is said there and on the page, and the default goes in its place.
        if (auto problem = arcadeURLProblem(*configured)) {
            plan.settingsProblems.push_back("kelvora-arcade: the setting arcade-url in " + settings.path()
                + " is " + Log::quoted(Log::address(*configured))
                + ", which is not an absolute http, https or file URL: " + *problem
                + " (opening the demo arcade)");
            plan.notice
                = "the setting arcade-url is not an http, https or file address: the demo arcade opens "
                  "instead";
            plan.url = ArcadeWindow::demoArcadeURL;
        } else {
            plan.url = *configured;
        }
    } else {
        plan.url = ArcadeWindow::demoArcadeURL;
    }

    if (options.rendering) {
        plan.rendering = *options.rendering;
    } else if (auto configured = settings.rendering()) {
        if (auto choice = parseRenderingChoice(*configured)) {
            plan.rendering = *choice;
        } else {
            plan.settingsProblems.push_back("kelvora-arcade: the setting rendering in " + settings.path()
                + " is " + Log::quoted(*configured) + ", which is not auto, gpu or cpu (drawing as auto)");
            // The notice holds one problem only: with both settings bad, settingsProblems gets two
            // lines and the notice keeps the address one.
            if (!plan.notice) plan.notice = "the setting rendering is not auto, gpu or cpu: drawing as auto";
        }
    }

    if (options.replayFile) {
        auto file = ReplayFile::open(*options.replayFile);
        if (!file) return EarlyExit {2, "kelvora-arcade: " + file.problem()};
        plan.replay = std::move(file.value());
    }
    plan.recordFile = options.recordFile;
    return plan;
}

} // namespace kelvora
