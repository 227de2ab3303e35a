// The application: settles what to open and which stick to use, then joins the window, the page
// scripting and the stick bridge at launch.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/UsbHost.h>

#include "CommandLine.h"
#include "DesktopKeyRepeat.h"
#include "LaunchPlan.h"
#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/Rendering/RenderingPolicy.h>
#include <KelvoraVeredeDazezur/Replay/ReplayFile.h>
#include <KelvoraVeredeDazezur/Settings/Settings.h>
#include <KelvoraVeredeDazezur/Windows/ArcadeWindow.h>
#include <KelvoraVeredeDazezur/Windows/StickControlsWindow.h>

namespace kelvora {

class PageChannel;
class PageDelivery;
class ReplayDriver;
class StickRecorder;

class ArcadeApplication {
public:
    ArcadeApplication(LaunchPlan plan, Settings settings);
    ~ArcadeApplication();
    ArcadeApplication(const ArcadeApplication&) = delete;
    ArcadeApplication& operator=(const ArcadeApplication&) = delete;

    // Runs until the window is closed or the application quits; returns the exit status. A normal
    // launch is the only instance: a later one hands its --url to it, which raises its window, and
    // exits 0; a later one that finds it not answering (stopped, or hung) says so within
    // RunningInstance::answerTimeout and exits 1. Replays and recordings run beside any other.
    int run(int argc, char** argv);

    // Closes as the window would, once, however often it is asked (SIGINT, SIGTERM, SIGHUP, a replay).
    void quit();

private:
    // The display is gone: saves the frame, gives the stick back and ends the process with status 1.
    [[noreturn]] void displayLost();
    // Ends the bridge and the host (and the replay or recording around it): a claim still held ends and
    // the stick goes back to the system's own driver.
    void giveTheStickBack();
    static void onStartup(GApplication* application, gpointer self);
    static void onActivate(GApplication* application, gpointer self);
    static int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer self);
    int anotherLaunch(GApplicationCommandLine* commandLine);
    void launch();
    void arcadePageLoaded();
    // Main thread: the action a shortcut on the stick runs.
    void runShortcut(corvane::StickShortcut shortcut);
    // The key map of the page's origin (or of every site, or the standard one) from now on; a change of
    // map releases the keys held first. Also after the settings' key maps changed. `applied` runs on
    // the page queue once the bridge has the map, behind everything it sent under the old one.
    void applyKeyMap(std::function<void()> applied = {});
    // The bridge's status observer: `panel` (the log and the debug panel), then, on the main thread, the
    // stick notice over the page for a stick the player must do something about.
    corvane::StickBridge::StatusObserver stickStatusObserver(corvane::StickBridge::StatusObserver panel);
    void showStickNotice(const corvane::StickStatus& status);
    // Edit ▸ Stick Controls…: the window, made the first time and kept.
    void openStickControls();
    std::optional<std::string> pageOrigin() const;

    LaunchPlan plan_;
    Settings settings_;
    GtkApplication* application_ = nullptr;
    GLibMainQueue mainQueue_;
    std::unique_ptr<corvane::MainQueue> pageQueue_; // the bridge's queue, where the page scripting runs
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<PageDelivery> delivery_;
    std::unique_ptr<PageChannel> pageChannel_;
    std::unique_ptr<ArcadeWindow> window_;
    std::unique_ptr<StickControlsWindow> stickControls_; // transient for window_, gone before it
    corvane::ControlSet heldControls_; // main thread: the stick's controls held now, for Stick Controls
    std::unique_ptr<StickRecorder> recorder_;
    std::unique_ptr<corvane::UsbHost> realHost_; // libusb, or the simulated host of a replay
    std::unique_ptr<corvane::UsbHost> recordingHost_;
    std::shared_ptr<ReplayDriver> replay_;
    std::shared_ptr<corvane::StickBridge> bridge_;
    std::string pageURI_; // the address of the arcade's page shown now, for its key map
    std::optional<std::string> creatorOrigin_; // the origin of the document before it
    AppDelegate::KeyRepeat keyRepeat_ = desktopKeyRepeat();
    std::string keyMapGroup_; // the settings group the key map in use comes from, or "" for the standard map
    bool launched_ = false;
    bool loadedOnce_ = false;
    bool quitting_ = false;
};

} // namespace kelvora
