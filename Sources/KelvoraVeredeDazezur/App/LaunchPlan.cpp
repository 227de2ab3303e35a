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

std::variant<LaunchPlan, EarlyExit> LaunchPlan::make(
    std::span<const char* const> arguments, const Settings& settings)
{
    auto parsed = parseCommandLine(arguments);
    if (auto* error = std::get_if<CommandLineError>(&parsed))
        return EarlyExit {2, "kelvora-arcade: " + error->message};
    const LaunchOptions& options = std::get<LaunchOptions>(parsed);
    if (options.help) return EarlyExit {0, usageText()};
    if (options.version) return EarlyExit {0, "kelvora-arcade " + version() + "\n"};

    LaunchPlan plan;
    if (options.url) {
        if (auto problem = arcadeURLProblem(*options.url))
            return EarlyExit {2,
                "kelvora-arcade: --url " + Log::quoted(Log::address(*options.url))
                    + " is not an absolute http, https or file URL: " + *problem};
        plan.url = *options.url;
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
