// The benchmark's runs on the window and the application's parts main() wires: pages loaded, CPU at
// rest, the key roads in interleaved blocks, the gamepad's road, and the report rate ramped up. Every
// run prints its figures as it ends. Main thread only; the pacer sends from its own thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CorvaneUSB/Queue/SerialQueue.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>
#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/PageDelivery.h>

#include "Answers.h"
#include "CountingMainQueue.h"
#include "MainLoop.h"
#include "Pace.h"
#include "Pacer.h"
#include "Road.h"
#include <support/XTestKeyboard.h>

namespace kelvora::bench {

struct Options {
    std::size_t presses = 2000; // measured, per page, pace and road
    bool gamepadOnly = false; // only the gamepad's road (with the keypath beside it)
    std::string page; // only this page's figures (static, game, frame, game_panel), no ramp; all if empty
    std::size_t block = 100;
    std::size_t warmup = 20;
    double idleSeconds = 3.0;
    double settleSeconds = 10.0;
    double rampStepSeconds = 2.0;
};

// What the wiring in main() hands the benchmark.
struct Parts {
    WebKitWebView* view;
    GtkWindow* window;
    Answers* answers;
    CountingMainQueue* mainQueue; // GTK main thread
    CountingMainQueue* pageQueue; // the bridge's queue
    corvane::SerialQueue* serial;
    corvane::SimulatedHost* host;
    corvane::SimulatedHost::DeviceID stick;
    std::shared_ptr<AppDelegate> keypathDelegate; // lives on the page queue
    std::shared_ptr<AppDelegate> evaluationDelegate; // lives on the main thread
    std::shared_ptr<PageDelivery> delivery;
    std::atomic<bool>* viaChannel; // which delegate the bridge's emits go to
    std::function<void(bool)> gamepadMap; // the bridge's map made a gamepad's (true) or the standard one
};

class Bench {
public:
    Bench(Options options, Parts parts);

    // Runs `work` with the keypath delegate on its queue and waits for it.
    bool onPageQueue(const std::function<void(AppDelegate&)>& work);
    bool channelInUse();
    // Both delegates made to want the panel shown or hidden; the next load gives it to the document.
    void setPanel(bool shown);
    // The input history shown or hidden, as setPanel.
    void setHistory(bool shown);
    // Loads the page and waits until its document's channel is up and the page's clock is there.
    bool load(const std::string& html, bool panel, bool history = false);
    // Asks the portal's frame to take the focus and waits until it has.
    bool focusFrame();

    // After a load the web process spends some seconds on its first frames (shaders, fonts, tiles);
    // wait until its CPU from one second to the next holds steady, at most settleSeconds.
    double settle();

    struct Load {
        double app = 0;
        double web = 0;
        double framesPerSecond = 0; // the page's own animation frames (0 on a page without)
        double frameScriptMs = 0; // the time each of its frame callbacks took, on average
    };

    // CPU with nothing sent: what the window and the page cost at rest.
    Load idle();

    // The three roads in interleaved blocks at one pace, on the page loaded now (script evaluation
    // cannot reach a frame of another origin: without it on such a page).
    void run(const std::string& page, const Pace& pace, const Load& idle, bool evaluationReaches = true);

    // The key path's road for a press that finds the page without user activation: the extension holds
    // it until the web view's grant script runs it inside a user gesture. Before each press a script
    // the web view evaluates ends the page's activation (as every such script does); beside it, in the
    // same run, presses that find the activation, as every press after the first does.
    void runGrant(const std::string& page, std::size_t count);

    // The gamepad's road on the page loaded now: from the state's arrival on the page queue, right after
    // its report's completion, until the page's poll sees the button go down.
    void runGamepad(const std::string& page, const Pace& pace);

    // The rate ramped up on the keypath road on the page loaded now, `where` naming it.
    void ramp(const std::string& where);

    // The roads' figures of presses never answered, each above 0 named: the run then fails.
    const std::vector<std::string>& missedAny() const { return missedAny_; }

private:
    // A press's other stamps: from the report's hand-over or XTEST's send to the page's handler, to the
    // extension's read of the channel, to the next animation frame.
    struct Part {
        std::vector<double> latencies;
        std::size_t missed = 0;
        std::size_t unmatched = 0;
    };

    struct Totals {
        std::vector<double> latencies;
        std::map<std::string, Part> parts; // by figure name ("usb_handler", "xtest_frame"…)
        std::size_t missed = 0;
        std::size_t unmatched = 0; // answers that matched no press sent: a fault of the matching
        std::vector<double> late; // how late the answers of presses given up came, in ms
        std::size_t capped = 0;
        double rate = 0;
        double blocks = 0;
        unsigned long long appTicks = 0;
        unsigned long long webTicks = 0;
        Clock::duration wall {};
        std::int64_t pacerNs = 0;
    };

    struct RampStep {
        double achieved = 0;
        std::int64_t queueBacklogMax = 0;
        std::int64_t totalBacklogMax = 0;
        std::int64_t firstThirdMax = 0;
        std::int64_t lastThirdMax = 0;
        double drainMs = 0;
        std::size_t dropped = 0; // presses the page never saw
        bool drained = false;
        bool bounded = false;
    };

    // A number the page's script gives (how many frames it has drawn, how long they took), or -1.
    double pageNumber(const char* script);

    // Everything either road posted has run: the next block starts from quiet queues.
    void quiesce();

    // The roads of a press's other stamps on `road`, by figure name.
    std::vector<std::pair<std::string, KeyRoad*>> partRoads(Road road) const;
    // Prints a part's figures under `name` and, beside XTEST's part of the same name, their ratios.
    void partFigures(const std::string& name, const std::string& suffix, const Part& part, const Part* xtest);

    // `count` presses on one road; `totals` is null for a warm-up block.
    void block(Road road, const Pace& pace, std::size_t count, Totals* totals);

    // A press sent and never answered is either lost on the way or an answer the matching got wrong:
    // both are printed, and a road of the application's that missed one fails the run.
    void missedFigure(const std::string& name, const Totals& totals, bool mustAnswerAll);

    std::int64_t totalBacklog() const;
    // A backlog that holds: the highest of the step's last third at most a quarter (plus 64 items of
    // noise) above the highest of its first third.
    static bool grewLittle(std::int64_t firstThird, std::int64_t lastThird);
    // One rate of the ramp for rampStepSeconds, its backlog sampled every 5 ms, then drained.
    RampStep rampStep(double rate);

    Options options_;
    Parts parts_;
    Pacer pacer_;
    std::array<std::vector<std::uint8_t>, 4> pressed_;
    std::vector<std::uint8_t> released_;
    const std::vector<std::string> xtestKeys_ {"z", "x", "c", "v"};
    const std::vector<std::string> reportKeys_ {
        " ", "z", "x", "c"}; // the keys of pressed_, in the standard map
    std::unique_ptr<kelvora::testing::XTestKeyboard> keyboard_;
    std::string xtestMissing_;
    std::vector<int> web_;
    std::vector<std::string> missedAny_;
};

} // namespace kelvora::bench
