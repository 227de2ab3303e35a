// Launch wiring: the start-up line, the window, the bridge with its hooks and observers, start().
#include "ArcadeApplication.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <CorvaneUSB/LibusbHost.h>
#include <CorvaneUSB/SimulatedHost.h>

#include "Log.h"
#include "ReplayDriver.h"
#include "StickRecorder.h"
#include "WebViewScriptEvaluator.h"

#ifndef KELVORA_VERSION
#define KELVORA_VERSION ""
#endif

namespace kelvora {

namespace {

// The path of the running binary for the start-up line, or "?" when the link cannot be read.
std::string executablePath()
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a longer
    // path is cut at 4095 bytes.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("?");
}

// A value from outside, quoted for a one-line message: control characters cannot reach the terminal.
std::string quoted(std::string_view value)
{
    std::string text = "\"";
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass unchanged; as signed
    // chars they would be negative and turn into '?'. A newline inside the value comes out as '?',
    // which keeps the message on one line.
    for (unsigned char c : value)
        text += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return text + "\"";
}

// Absent means success; otherwise the result is the reason, and `contents` is left as it was.
std::optional<std::string> readFile(const std::string& path, std::string& contents)
{
    gchar* data = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
        // The message is copied before g_error_free releases the memory it lives in.
        std::string message = error->message;
        g_error_free(error);
        return message;
    }
    // Assigned by length, so a zero byte in the file does not cut the text short.
    contents.assign(data, length);
    g_free(data);
    return std::nullopt;
}

} // namespace

std::string ArcadeApplication::version()
{
    const std::string_view compiled = KELVORA_VERSION;
    return compiled.empty() ? "dev" : std::string(compiled);
}

// Decides everything that can fail on bad input before GTK is touched. The address comes from
// --url, then the setting, then the demo; a bad one from either of the first two ends the launch
// with status 2 instead of falling through to the next.
std::variant<LaunchPlan, EarlyExit> ArcadeApplication::plan(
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
                "kelvora-arcade: --url " + quoted(*options.url)
                    + " is not an absolute http, https or file URL: " + *problem};
        plan.url = *options.url;
    } else if (auto configured = settings.arcadeURL()) {
        if (auto problem = arcadeURLProblem(*configured))
            return EarlyExit {2,
                "kelvora-arcade: the setting arcade-url in " + settings.path() + " is " + quoted(*configured)
                    + ", which is not an absolute http, https or file URL: " + *problem};
        plan.url = *configured;
    } else {
        plan.url = ArcadeWindow::demoArcadeURL;
    }

    if (options.replayFile) {
        std::string text;
        if (auto problem = readFile(*options.replayFile, text))
            return EarlyExit {2, "kelvora-arcade: cannot read the replay file: " + *problem};
        // The whole replay is parsed here, so a mistake is named as file:line: message before a
        // window opens, not halfway through playing.
        auto script = ReplayScript::parse(text);
        if (auto* error = std::get_if<ReplayParseError>(&script))
            return EarlyExit {2,
                "kelvora-arcade: " + *options.replayFile + ":" + std::to_string(error->line) + ": "
                    + error->message};
        plan.replay = std::get<ReplayScript>(std::move(script));
    }
    plan.recordFile = options.recordFile;
    return plan;
}

ArcadeApplication::ArcadeApplication(LaunchPlan plan, Settings settings)
    : plan_(std::move(plan))
    , settings_(std::move(settings))
{
}

ArcadeApplication::~ArcadeApplication()
{
    // The bridge's queue goes first, so no bridge work runs while the rest is taken apart. Closing the
    // host ends a claim that is still held and gives the stick back to the system's own driver.
    if (realHost_) realHost_->queue().stop();
    // The bridge was built on a reference to the host, so it goes before the hosts; the recording
    // wrapper was made by recorder_ around realHost_, so it goes before both of those.
    bridge_.reset();
    replay_.reset();
    recordingHost_.reset();
    realHost_.reset();
    recorder_.reset();
    window_.reset();
    delegate_.reset();
    // run() can return before the application is created, when the record file does not open.
    if (application_) g_object_unref(application_);
}

// Returns the process's exit status: 2 when the record file cannot be opened, otherwise what the
// GTK main loop ends with. The object must outlive the call, since the signal handlers keep a
// plain pointer to it.
int ArcadeApplication::run(const char* programName)
{
    if (plan_.recordFile) {
        std::string problem;
        recorder_ = StickRecorder::open(*plan_.recordFile, problem);
        if (!recorder_) {
            Log::line(problem);
            return 2;
        }
    }
    // Several may run side by side (a replay beside a real one, say): no single-instance hand-over.
    application_ = gtk_application_new("org.kelvora.Arcade", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
    // Ctrl+C in a terminal, or a session ending: close as the window would, so the stick is given
    // back to the system's own driver on the way out.
    auto onSignal = [](gpointer self) -> gboolean {
        // GLib runs this from the main loop and not in the signal's own context, so calling GTK
        // here is allowed.
        static_cast<ArcadeApplication*>(self)->quit();
        // The source stays installed, so a second signal asks again and the ids removed after the
        // run are still valid.
        return G_SOURCE_CONTINUE;
    };
    const guint interrupt = g_unix_signal_add(SIGINT, onSignal, this);
    const guint terminate = g_unix_signal_add(SIGTERM, onSignal, this);
    // The command line was read already; GTK sees only the program name.
    char* argv[] = {const_cast<char*>(programName), nullptr};
    const int status = g_application_run(G_APPLICATION(application_), 1, argv);
    g_source_remove(interrupt);
    g_source_remove(terminate);
    return status;
}

// Startup comes once, before the first activation, so the actions and the menu bar exist by the
// time a window is made.
void ArcadeApplication::onStartup(GApplication* application, gpointer)
{
    ArcadeWindow::installMenus(GTK_APPLICATION(application));
}

void ArcadeApplication::onActivate(GApplication*, gpointer self)
{
    static_cast<ArcadeApplication*>(self)->launch();
}

// Builds everything on the first activation, from the window to the bridge; a later activation
// only brings the existing window forward. The bridge starts last, once its host, hooks and
// observers are in place.
void ArcadeApplication::launch()
{
    if (launched_) {
        if (window_) gtk_window_present(window_->window());
        return;
    }
    launched_ = true;
    Log::line("Kelvora Verede Dazezur " + version() + " starting (" + executablePath() + ")");

    delegate_ = std::make_shared<AppDelegate>();
    // The handlers hold the delegate weakly, so the window does not keep it alive and a toggle
    // after its end does nothing.
    std::weak_ptr<AppDelegate> weakDelegate = delegate_;
    ArcadeWindow::Handlers handlers;
    handlers.log = [](const std::string& message) { Log::line(message); };
    handlers.loadFinished = [this] { firstLoadFinished(); };
    handlers.toggleHUD = [weakDelegate] {
        if (auto delegate = weakDelegate.lock()) delegate->toggleHUD();
    };
    window_ = std::make_unique<ArcadeWindow>(application_, settings_, plan_.url, std::move(handlers));
    delegate_->setPage(std::make_shared<WebViewScriptEvaluator>(window_->webView()));

    corvane::UsbHost* host = nullptr;
    if (plan_.replay) {
        // The driver needs the concrete simulated host, so realHost_ takes ownership only after
        // the driver is made. When the replay calls back, quit() is posted to the main queue and
        // not run on the spot, because it closes a GTK window.
        auto simulated = std::make_unique<corvane::SimulatedHost>();
        replay_
            = ReplayDriver::make(*simulated, *plan_.replay, [this] { mainQueue_.post([this] { quit(); }); });
        replay_->attachStick();
        simulated->queue().start();
        realHost_ = std::move(simulated);
    } else {
        realHost_ = std::make_unique<corvane::LibusbHost>();
    }
    // A borrowed pointer; realHost_ or recordingHost_ keeps the ownership. With a recorder the
    // bridge sees only the wrapper, and since this follows the choice of host, a replay can be
    // recorded too.
    host = realHost_.get();
    if (recorder_) {
        recordingHost_ = recorder_->wrap(*realHost_);
        host = recordingHost_.get();
    }

    bridge_ = corvane::StickBridge::make([](const std::string& message) { Log::line(message); },
        [] { return true; }, AppDelegate::emitHook(weakDelegate, mainQueue_), *host, mainQueue_);
    // Both observers are set before start(), so nothing the bridge reports once it runs finds them
    // empty.
    bridge_->onStatus = AppDelegate::statusObserver(weakDelegate, mainQueue_);
    bridge_->onReport = AppDelegate::reportObserver(weakDelegate);
    bridge_->start();
    gtk_window_present(window_->window());
}

// Called for each load that finishes without failing, not just the first: the delegate is marked
// ready each time, while recording and replay begin once, so a reload does not start them over.
void ArcadeApplication::firstLoadFinished()
{
    if (delegate_) delegate_->markReady();
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // The recorder begins before the replay, so a recording of a replay covers it from its first
    // step.
    if (recorder_) recorder_->begin();
    if (replay_) replay_->begin();
}

// Must run on the main thread; the signal handlers and the end of a replay both come here. Without
// a window, for instance on a signal before the first activation, the application is ended
// directly.
void ArcadeApplication::quit()
{
    // As if the window were closed: the same path saves the window's frame.
    if (window_)
        gtk_window_close(window_->window());
    else if (application_)
        g_application_quit(G_APPLICATION(application_));
}

} // namespace kelvora
