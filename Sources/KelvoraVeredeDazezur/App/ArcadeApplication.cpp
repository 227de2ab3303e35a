// Launch wiring: the start-up line, the window, the bridge with its hooks and observers, start().
#include "ArcadeApplication.h"

#include "DesktopKeyRepeat.h"

#include <adwaita.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>

#include <cstdio>
#include <signal.h>
#include <unistd.h>

#include <CorvaneUSB/Libusb/LibusbHost.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include "DisplayLoss.h"
#include "RunningInstance.h"
#include <KelvoraVeredeDazezur/Page/ExecutablePath.h>
#include <KelvoraVeredeDazezur/Page/ExtensionLoader.h>
#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/Page/PageChannel.h>
#include <KelvoraVeredeDazezur/Page/WebViewScriptEvaluator.h>
#include <KelvoraVeredeDazezur/Replay/ReplayDriver.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>

namespace kelvora {

namespace {

// The application that SIGINT, SIGTERM and SIGHUP close and a lost display ends; none before it runs
// and once it is going.
ArcadeApplication* runningApplication = nullptr;

gboolean onQuitSignal(gpointer)
{
    if (runningApplication) runningApplication->quit();
    return G_SOURCE_CONTINUE;
}

} // namespace

ArcadeApplication::ArcadeApplication(LaunchPlan plan, Settings settings)
    : plan_(std::move(plan))
    , settings_(std::move(settings))
{
}

ArcadeApplication::~ArcadeApplication()
{
    runningApplication = nullptr; // signals from now on are caught and ignored: the stick is being given back
    giveTheStickBack();
    pageChannel_.reset();
    stickControls_.reset();
    window_.reset();
    delegate_.reset();
    delivery_.reset();
    pageQueue_.reset();
    if (application_) g_object_unref(application_);
}

int ArcadeApplication::run(int argc, char** argv)
{
    if (plan_.recordFile) {
        auto recorder = StickRecorder::open(*plan_.recordFile);
        if (!recorder) {
            // A start-up error, like the others.
            std::fputs(("kelvora-arcade: " + recorder.problem() + "\n").c_str(), stderr);
            return 2;
        }
        recorder_ = std::move(recorder.value());
    }
    // One name for the desktop to tie the window to its launcher: prgname gives the Wayland app_id
    // and the X11 instance name.
    g_set_prgname(ArcadeWindow::applicationID);
    // A replay or a recording never takes over, nor hands over to, the instance a player runs.
    const bool unique = !plan_.replay && !plan_.recordFile;
    // A running instance that does not answer would keep this launch waiting for GApplication's 25
    // seconds, and then fail with no word of what to do.
    if (unique) {
        if (auto problem = RunningInstance::unanswered(ArcadeWindow::applicationID)) {
            std::fputs(("kelvora-arcade: " + *problem + "\n").c_str(), stderr);
            return 1;
        }
    }
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    // libadwaita's application: its style sheet, and the dark style when the desktop prefers it.
    application_ = GTK_APPLICATION(adw_application_new(ArcadeWindow::applicationID, flags));
    g_signal_connect(application_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(application_, "command-line", G_CALLBACK(onCommandLine), this);
    // Ctrl+C in a terminal, a closed terminal, or a session ending: close as the window would, so the
    // stick is given back to the system's own driver on the way out. The sources stay for the life of
    // the process: removing the last one puts back the default action, and a signal arriving then,
    // while the stick is given back, would kill the process.
    static const bool signalsCaught = [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            g_unix_signal_add(signal, onQuitSignal, nullptr);
        return true;
    }();
    (void)signalsCaught;
    runningApplication = this;
    return g_application_run(G_APPLICATION(application_), argc, argv);
}

void ArcadeApplication::onStartup(GApplication* application, gpointer)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_program_class(display, ArcadeWindow::applicationID);
    watchForDisplayLoss(display, [] {
        if (runningApplication) runningApplication->displayLost();
        _exit(1);
    });
    ArcadeWindow::installMenus(GTK_APPLICATION(application));
}

void ArcadeApplication::onActivate(GApplication*, gpointer self)
{
    static_cast<ArcadeApplication*>(self)->launch();
}

int ArcadeApplication::onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer data)
{
    auto* self = static_cast<ArcadeApplication*>(data);
    // This process's own command line was read before the application started.
    if (!g_application_command_line_get_is_remote(commandLine)) {
        self->launch();
        return 0;
    }
    return self->anotherLaunch(commandLine);
}

int ArcadeApplication::anotherLaunch(GApplicationCommandLine* commandLine)
{
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
    auto parsed = parseCommandLine(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    g_strfreev(argv);
    // The other process checked its own options already; what arrives here is checked again all the same.
    const auto* options = std::get_if<LaunchOptions>(&parsed);
    if (!options) {
        g_application_command_line_printerr(
            commandLine, "kelvora-arcade: %s\n", std::get<CommandLineError>(parsed).message.c_str());
        return 2;
    }
    // A path is the other process's: taken from its working folder.
    const gchar* folder = g_application_command_line_get_cwd(commandLine);
    auto url = LaunchPlan::urlOf(options->url, folder ? folder : "/");
    if (auto* exit = std::get_if<EarlyExit>(&url)) {
        g_application_command_line_printerr(commandLine, "%s\n", exit->message.c_str());
        return exit->status;
    }
    if (!window_ || window_->closing()) return 0;
    if (auto* address = std::get_if<std::string>(&url)) {
        Log::line("another launch opens " + Log::address(*address));
        window_->load(*address);
    } else {
        Log::line("another launch raises the window");
    }
    if (options->fullscreen && !gtk_window_is_fullscreen(window_->window())) window_->toggleFullscreen();
    gtk_window_present(window_->window());
    return 0;
}

void ArcadeApplication::launch()
{
    if (launched_) {
        if (window_) gtk_window_present(window_->window());
        return;
    }
    launched_ = true;
    Log::line(
        "Kelvora Arcade " + LaunchPlan::version() + " starting (" + executablePath().value_or("?") + ")");

    // Before the USB host's thread starts, as it may set GSK_RENDERER, and before the window is realized.
    chooseWindowRenderer(plan_.rendering);

    corvane::UsbHost* host = nullptr;
    if (plan_.replay) {
        auto simulated = std::make_unique<corvane::SimulatedHost>();
        // Read on the host's queue as the replay goes; a file changed since it was checked stops there.
        auto next = [file = plan_.replay]() -> std::optional<ReplayCommand> {
            auto command = file->next();
            if (!command && file->problem()) Log::line("replay stopped: " + *file->problem());
            return command;
        };
        replay_ = ReplayDriver::make(
            *simulated, std::move(next), [this] { mainQueue_.post([this] { quit(); }); });
        replay_->attachStick();
        simulated->queue().start();
        realHost_ = std::move(simulated);
    } else {
        realHost_ = std::make_unique<corvane::LibusbHost>();
    }
    host = realHost_.get();
    if (recorder_) {
        recordingHost_ = recorder_->wrap(*realHost_);
        host = recordingHost_.get();
    }
    // The page scripting runs on the bridge's own queue, in the order the bridge hands work over, and
    // writes to the page without a hop to this (drawing, often busy) main thread.
    corvane::SerialQueue& serial = realHost_->queue();
    pageQueue_ = std::make_unique<corvane::SerialQueueAsMain>(serial);

    const std::optional<std::string> extensionFolder = ExtensionLoader::folder();
    if (extensionFolder)
        ExtensionLoader::load(webkit_web_context_get_default(), *extensionFolder);
    else
        Log::line("page extension not found: key events go through script evaluation");

    delegate_ = std::make_shared<AppDelegate>();
    std::weak_ptr<AppDelegate> weakDelegate = delegate_;
    ArcadeWindow::Handlers handlers;
    handlers.log = [](const std::string& message) { Log::line(message); };
    handlers.loadFinished = [this] { arcadePageLoaded(); };
    handlers.documentCommitted = [this](const std::string& uri) {
        creatorOrigin_ = pageOrigin(); // an about:blank document takes the origin of the one before it
        pageURI_ = uri;
        // Until the new document's map applies, what the stick sends is the old map's: it goes nowhere.
        pageQueue_->post([delivery = std::weak_ptr<PageDelivery>(delivery_)] {
            if (auto strong = delivery.lock()) strong->documentCommitted();
        });
        applyKeyMap([delivery = std::weak_ptr<PageDelivery>(delivery_)] {
            if (auto strong = delivery.lock()) strong->keyMapApplied();
        });
        if (stickControls_) stickControls_->setSiteOrigin(pageOrigin());
    };
    handlers.pageGone = [this, weakDelegate] {
        pageQueue_->post([weakDelegate] {
            if (auto delegate = weakDelegate.lock()) delegate->arcadePageGone();
        });
    };
    handlers.openStickControls = [this] { openStickControls(); };
    handlers.toggleHistory = [this, weakDelegate] {
        pageQueue_->post([weakDelegate] {
            if (auto delegate = weakDelegate.lock()) delegate->toggleHistory();
        });
    };
    handlers.togglePanel = [this, weakDelegate] {
        pageQueue_->post([weakDelegate] {
            if (auto delegate = weakDelegate.lock()) delegate->togglePanel();
        });
    };
    window_ = std::make_unique<ArcadeWindow>(
        application_, settings_, plan_.url, plan_.rendering, std::move(handlers), plan_.fullscreen);
    delivery_ = std::make_shared<PageDelivery>(std::make_shared<WebViewScriptEvaluator>(window_->webView()),
        mainQueue_, *pageQueue_, [&serial](std::chrono::milliseconds delay, std::function<void()> work) {
            serial.postAfter(delay, std::move(work));
        });
    delegate_->setPage(delivery_);
    delivery_->setPressDispatched([weakDelegate](std::int64_t arrival, std::int64_t dispatched) {
        if (auto delegate = weakDelegate.lock()) delegate->pressDispatched(arrival, dispatched);
    });
    delegate_->setLater([&serial](std::chrono::milliseconds delay, std::function<void()> work) {
        serial.postAfter(delay, std::move(work));
    });
    if (extensionFolder)
        pageChannel_ = std::make_unique<PageChannel>(window_->webView(), delivery_, *pageQueue_,
            [](const std::string& message) { Log::line(message); });

    corvane::StickBridge::Observers observers;
    observers.status = stickStatusObserver(AppDelegate::statusObserver(weakDelegate, *pageQueue_));
    observers.report = AppDelegate::reportObserver(weakDelegate);
    // On the bridge's queue, per report: only a change of the controls held goes to the main thread.
    observers.controls
        = [this, last = std::optional<corvane::ControlSet>()](corvane::ControlSet pressed) mutable {
              if (last == pressed) return;
              last = pressed;
              mainQueue_.post([this, pressed] {
                  heldControls_ = pressed;
                  if (stickControls_) stickControls_->showPressed(pressed);
              });
          };
    observers.gamepad = [weakDelegate](const std::optional<corvane::GamepadState>& state) {
        if (auto delegate = weakDelegate.lock()) delegate->gamepad(state);
    };
    // On the bridge's queue, behind the key events that released the shortcut's keys: the panel says
    // which ran, and the window runs it on the main thread.
    observers.shortcut = [this, weakDelegate](corvane::StickShortcut shortcut) {
        if (auto delegate = weakDelegate.lock())
            delegate->panelNotice("stick shortcut: " + std::string(corvane::shortcutName(shortcut)));
        mainQueue_.post([this, shortcut] { runShortcut(shortcut); });
    };
    const corvane::StickBridge::StatusObserver firstStatus = observers.status;
    bridge_ = corvane::StickBridge::make([](const std::string& message) { Log::line(message); },
        [] { return true; }, AppDelegate::timedEmitHook(weakDelegate, *pageQueue_), *host, *pageQueue_,
        std::move(observers));
    pageURI_ = plan_.url;
    applyKeyMap();
    // The bridge starts out searching and reports only changes: that first status counts as one, so
    // the panel says what the stick is doing from the first page on.
    // A settings file that does not read is shown after that status, until the stick's next one (the
    // status observer posts its panel update, so the notice is posted behind it).
    // Any page can read the panel: the notice names no path and quotes nothing of the file.
    std::optional<std::string> notice = settings_.pageNotice();
    if (!notice) notice = plan_.notice;
    pageQueue_->post([firstStatus, weakDelegate, notice, &pageQueue = *pageQueue_] {
        firstStatus(corvane::StickStatus::searching());
        if (notice)
            pageQueue.post([weakDelegate, notice] {
                if (auto delegate = weakDelegate.lock()) delegate->panelNotice(*notice);
            });
    });
    bridge_->start();
    gtk_window_present(window_->window());
}

void ArcadeApplication::arcadePageLoaded()
{
    if (window_) window_->showKeyMapInDemo(settings_.keyMapFor(pageURI_, creatorOrigin_));
    pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_)] {
        if (auto strong = delegate.lock()) strong->arcadePageLoaded();
    });
    if (loadedOnce_) return;
    loadedOnce_ = true;
    if (recorder_) recorder_->begin();
    if (replay_) replay_->begin();
}

void ArcadeApplication::displayLost()
{
    Log::line("the display is gone: closing");
    if (window_ && !window_->closing()) window_->saveFrame();
    // As the destructor does, without the window and the web view, which would need the display.
    giveTheStickBack();
    std::fflush(stderr);
    _exit(1);
}

void ArcadeApplication::quit()
{
    if (quitting_) return;
    quitting_ = true;
    // As if the window were closed: the same path saves the window's frame.
    if (window_ && !window_->closing())
        gtk_window_close(window_->window());
    else if (application_)
        g_application_quit(G_APPLICATION(application_));
}

} // namespace kelvora
