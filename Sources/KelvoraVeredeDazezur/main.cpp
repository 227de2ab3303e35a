// kelvora-arcade: reads the command line, makes the application and runs it.
#include <cstdio>
#include <span>

#include <glib.h>

#include <KelvoraVeredeDazezur/App/ArcadeApplication.h>

// Settings are loaded first, because the launch plan is made from them, the arguments and the
// current folder. Problems in them are printed and do not stop the launch here. The plan is either
// an early exit, which ends the process with its message and status, or a launch, which takes over
// the settings and runs.
int main(int argc, char** argv)
{
    kelvora::Settings settings;
    if (auto problem = settings.problem())
        std::fprintf(stderr, "kelvora-arcade: %s (running with the default settings)\n", problem->c_str());
    for (const std::string& problem : settings.keyMapProblems())
        std::fprintf(stderr, "kelvora-arcade: %s (the rest of the key map applies)\n", problem.c_str());
    gchar* folder = g_get_current_dir();
    auto plan = kelvora::LaunchPlan::make(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), settings, folder);
    g_free(folder);
    if (auto* exit = std::get_if<kelvora::EarlyExit>(&plan)) {
        // A message with status 0 is the output asked for, so it can be piped; others are errors.
        std::FILE* stream = exit->status == 0 ? stdout : stderr;
        std::fputs(exit->message.c_str(), stream);
        if (!exit->message.empty() && exit->message.back() != '\n') std::fputc('\n', stream);
        return exit->status;
    }
    for (const std::string& problem : std::get<kelvora::LaunchPlan>(plan).settingsProblems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    kelvora::ArcadeApplication application(
        std::get<kelvora::LaunchPlan>(std::move(plan)), std::move(settings));
    return application.run(argc, argv);
}
