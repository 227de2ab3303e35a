// One-way latency of a stick press into a real web view, in one process, against real key presses
// through XTEST. The application's parts are wired as at launch: the real StickBridge on a simulated
// host whose queue runs on its own thread, the page scripting on that queue, PageDelivery writing to
// the page extension's channel, AppDelegate, and a WebKitGTK web view in a GTK window drawn with the
// application's rendering choice. The old road (every event evaluated as a script from the GTK main
// thread) runs beside it for comparison. A key-down is stamped where it leaves (the bridge's emit on its
// queue, or just before the XTEST press) and where the page's keydown listener sees it, both on
// CLOCK_MONOTONIC: the extension gives each document __kelvoraMonotonicMicros() for that. Three pages
// (static, a canvas game, the game with the debug panel shown) and two paces (a player, 1 kHz of
// reports) are run in interleaved blocks of the three roads; then CPU, and the report rate ramped up.
// Prints one figure a line as "name: value"; never fails on speed.
//   xvfb-run -a latency_bench [--quick] [--presses N] [--page static|game|frame|game_panel]
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/SerialQueue.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>
#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/ExtensionLoader.h>
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/Page/PageChannel.h>
#include <KelvoraVeredeDazezur/Page/WebViewScriptEvaluator.h>
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/Rendering/RenderingPolicy.h>

#include "CountingMainQueue.h"
#include "KeyRoad.h"
#include "ProcessCpu.h"
#include <support/TestPageServer.h>
#include <support/XTestKeyboard.h>

namespace {

using namespace kelvora;
using namespace kelvora::bench;
using corvane::ArcadeKey;
using corvane::SimulatedHost;
using kelvora::testing::XTestKeyboard;
using Clock = std::chrono::steady_clock;

// The listener every page has: each key-down's arrival, stamped on the UI process's clock, goes back
// through a script message handler (that trip does not count). "t" for XTEST's trusted events, "s"
// for the application's.
constexpr const char* listener = R"(
window.webkit.messageHandlers.latency.postMessage('clock|' + typeof __kelvoraMonotonicMicros);
// The gamepad's road: the page polls navigator.getGamepads() between its other work, as fast as its
// event loop turns, and stamps each face button it sees go down ("g" and the button's number).
window.__startPadPoll = function () {
  const loop = new MessageChannel();
  const was = [false, false, false, false];
  loop.port1.onmessage = function () {
    const pad = navigator.getGamepads()[0];
    if (pad) {
      for (let i = 0; i < 4; ++i) {
        const down = pad.buttons[i].pressed;
        if (down && !was[i])
          window.webkit.messageHandlers.latency.postMessage('g' + i + '|' + __kelvoraMonotonicMicros());
        was[i] = down;
      }
    }
    loop.port2.postMessage(0);
  };
  loop.port2.postMessage(0);
};
document.addEventListener('keydown', function (e) {
  const at = __kelvoraMonotonicMicros();
  window.webkit.messageHandlers.latency.postMessage((e.isTrusted ? 't' : 's') + e.key + '|' + at);
});
)";

std::string staticPage()
{
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency</title></head>
<body><h1>Kelvora latency page</h1>
<script>)")
        + listener + "</script></body></html>";
}

// A small game: a few hundred moving shapes and a score line redrawn on a canvas every animation
// frame, the keys moving a player's square, so the page draws at the full frame rate.
std::string gamePage()
{
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency game</title>
<style>body { margin: 0; background: #000; } canvas { display: block; }</style></head>
<body><canvas id="board" width="880" height="660"></canvas>
<script>)")
        + listener + R"(
const board = document.getElementById('board');
const draw = board.getContext('2d');
const shapes = [];
for (let i = 0; i < 300; ++i) {
  shapes.push({ x: Math.random() * 880, y: Math.random() * 660, dx: Math.random() * 4 - 2,
    dy: Math.random() * 4 - 2, size: 4 + Math.random() * 10, round: i % 2 === 0,
    colour: 'hsl(' + (i * 37 % 360) + ', 80%, 60%)' });
}
const player = { x: 440, y: 330 };
let frames = 0, presses = 0;
document.addEventListener('keydown', function (e) {
  ++presses;
  if (e.key === 'z') player.x -= 4; else if (e.key === 'x') player.x += 4;
  else if (e.key === 'c') player.y -= 4; else player.y += 4;
  player.x = (player.x + 880) % 880; player.y = (player.y + 660) % 660;
});
function frame() {
  draw.fillStyle = '#102030';
  draw.fillRect(0, 0, 880, 660);
  for (const s of shapes) {
    s.x += s.dx; s.y += s.dy;
    if (s.x < 0 || s.x > 880) s.dx = -s.dx;
    if (s.y < 0 || s.y > 660) s.dy = -s.dy;
    draw.fillStyle = s.colour;
    if (s.round) { draw.beginPath(); draw.arc(s.x, s.y, s.size, 0, 6.2832); draw.fill(); }
    else draw.fillRect(s.x, s.y, s.size, s.size);
  }
  draw.fillStyle = '#fff';
  draw.fillRect(player.x, player.y, 16, 16);
  draw.font = '16px sans-serif';
  draw.fillText('frame ' + (++frames) + '  presses ' + presses, 10, 20);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>)";
}

// The game page as a frame of another origin serves it: it takes the focus when the portal asks, as a
// game on a portal does once it is clicked. The key path and XTEST both go to the focused frame.
std::string focusableGamePage()
{
    std::string game = gamePage();
    const std::string end = "requestAnimationFrame(frame);\n</script>";
    game.replace(game.rfind(end), end.size(),
        "requestAnimationFrame(frame);\nboard.tabIndex = 0;\naddEventListener('message', function () { "
        "window.focus(); board.focus(); window.webkit.messageHandlers.latency.postMessage('focused|' + "
        "(document.activeElement === board)); });\n</script>");
    return game;
}

std::string portalPage(const std::string& gameURL)
{
    return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency portal</title><style>body { margin: 0; }</style></head>
<body><iframe allow="gamepad" style="border: 0; width: 880px; height: 660px" src=")"
        + gameURL + R"("></iframe></body></html>)";
}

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

struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Spread spread(std::vector<double> values)
{
    Spread result;
    if (values.empty()) return result;
    std::sort(values.begin(), values.end());
    const auto at = [&values](double fraction) {
        const double rank = std::ceil(fraction * static_cast<double>(values.size()));
        return values[static_cast<std::size_t>(std::max(rank, 1.0)) - 1];
    };
    result.p50 = at(0.50);
    result.p99 = at(0.99);
    result.max = values.back();
    result.count = values.size();
    return result;
}

void figure(const std::string& name, double value) { std::printf("%s: %.4g\n", name.c_str(), value); }
void figure(const std::string& name, const std::string& value)
{
    std::printf("%s: %s\n", name.c_str(), value.c_str());
}

std::int64_t threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Calls `send(i)` at a fixed rate from a thread of its own: the stick's side (reports) or the X
// client's (XTEST presses), so neither waits for the GTK main thread.
class Pacer {
public:
    struct Run {
        std::uint64_t sent = 0;
        Clock::time_point first;
        Clock::time_point last;
        std::int64_t cpuNs = 0; // the thread's own CPU: the device's share, not the application's
        double achievedRate() const
        {
            const double seconds = std::chrono::duration<double>(last - first).count();
            return seconds > 0 && sent > 1 ? static_cast<double>(sent - 1) / seconds : 0;
        }
    };

    ~Pacer() { join(); }

    void start(double rate, std::uint64_t count, std::function<void(std::uint64_t)> send)
    {
        join();
        done_ = false;
        thread_ = std::thread([this, rate, count, send = std::move(send)] {
            run_ = pace(rate, count, send);
            done_ = true;
            g_main_context_wakeup(nullptr);
        });
    }
    bool done() const { return done_; }
    Run join()
    {
        if (thread_.joinable()) thread_.join();
        return run_;
    }

private:
    static Run pace(double rate, std::uint64_t count, const std::function<void(std::uint64_t)>& send)
    {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // wake-ups on time, not 50 us late
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
        const std::int64_t cpuStart = threadCpuNs();
        Run run;
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(1);
        for (std::uint64_t i = 0; i < count; ++i) {
            const Clock::time_point due = start + period * static_cast<std::int64_t>(i);
            if (Clock::now() < due) {
                const auto since
                    = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
                timespec at {static_cast<time_t>(since.count() / 1000000000),
                    static_cast<long>(since.count() % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) { }
            }
            send(i);
            const Clock::time_point sentAt = Clock::now();
            if (i == 0) run.first = sentAt;
            run.last = sentAt;
            ++run.sent;
        }
        run.cpuNs = threadCpuNs() - cpuStart;
        return run;
    }

    std::thread thread_;
    std::atomic<bool> done_ {true};
    Run run_;
};

// Main thread only.
struct Answers {
    KeyRoad bridge; // the application's key events, both roads
    KeyRoad xtest;
    KeyRoad gamepad; // the gamepad's face buttons, by number, as the page's poll sees them go down
    std::string clock; // typeof __kelvoraMonotonicMicros in the latest document
    std::string focused; // whether a portal's game frame took the focus when asked
    bool webProcessGone = false;
};

void onAnswer(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    auto* answers = static_cast<Answers*>(data);
    char* text = jsc_value_to_string(value);
    const std::string_view message = text ? text : "";
    const std::size_t bar = message.rfind('|');
    if (bar != std::string_view::npos && bar >= 1) {
        const std::string_view head = message.substr(0, bar);
        const std::string tail(message.substr(bar + 1));
        if (head == "clock") {
            answers->clock = tail;
        } else if (head == "focused") {
            answers->focused = tail;
        } else {
            const std::int64_t at = std::strtoll(tail.c_str(), nullptr, 10);
            (head[0] == 't'          ? answers->xtest
                    : head[0] == 'g' ? answers->gamepad
                                     : answers->bridge)
                .answered(head.substr(1), at);
        }
    }
    g_free(text);
}

// Main-loop iterations until the condition holds or the time is up; never a fixed pause.
bool runUntil(const std::function<bool()>& condition, double seconds)
{
    const Clock::time_point deadline
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = condition()) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return held;
}

void pause(double seconds)
{
    runUntil([] { return false; }, seconds);
}

struct CpuSample {
    unsigned long long appTicks = 0;
    unsigned long long webTicks = 0;
    Clock::time_point at;
};

CpuSample sampleCpu(const std::vector<int>& web)
{
    CpuSample sample;
    sample.at = Clock::now();
    if (auto self = ProcessCpu::read("/proc/self/stat")) sample.appTicks = self->ticks;
    sample.webTicks = ProcessCpu::ticksOf(web);
    return sample;
}

double percent(unsigned long long ticks, Clock::duration wall)
{
    const double seconds = std::chrono::duration<double>(wall).count();
    return seconds > 0 ? 100.0 * static_cast<double>(ticks) / ProcessCpu::ticksPerSecond() / seconds : 0;
}

enum class Road { keypath, xtest, evaluation, gamepad };
const char* roadName(Road road)
{
    switch (road) {
    case Road::keypath:
        return "keypath";
    case Road::xtest:
        return "xtest";
    case Road::evaluation:
        return "evaluation";
    case Road::gamepad:
        return "gamepad";
    }
    return "?";
}

struct Pace {
    const char* name;
    double reportRate; // a press is two reports (down, up), one period apart
};
constexpr Pace player {"player", 1000.0 / 30.0}; // a press every 60 ms, held 30 ms
constexpr Pace stress {"stress", 1000.0}; // 1 kHz of reports, a key change in each

// What the wiring in main() hands the benchmark.
struct Parts {
    WebKitWebView* view;
    GtkWindow* window;
    Answers* answers;
    CountingMainQueue* mainQueue; // GTK main thread
    CountingMainQueue* pageQueue; // the bridge's queue
    corvane::SerialQueue* serial;
    SimulatedHost* host;
    SimulatedHost::DeviceID stick;
    std::shared_ptr<AppDelegate> keypathDelegate; // lives on the page queue
    std::shared_ptr<AppDelegate> evaluationDelegate; // lives on the main thread
    std::shared_ptr<PageDelivery> delivery;
    std::atomic<bool>* viaChannel; // which delegate the bridge's emits go to
    std::function<void(bool)> gamepadMap; // the bridge's map made a gamepad's (true) or the standard one
};

class Bench {
public:
    Bench(Options options, Parts parts)
        : options_(options)
        , parts_(std::move(parts))
    {
        for (std::size_t i = 0; i < pressed_.size(); ++i) {
            pressed_[i].assign(64, 0);
            pressed_[i][0] = corvane::StickID::inputReportType;
            pressed_[i][4] = static_cast<std::uint8_t>(0x10 << i); // space, z, x, c
        }
        released_.assign(64, 0);
        released_[0] = corvane::StickID::inputReportType;
        std::string why;
        keyboard_ = XTestKeyboard::open(xtestKeys_, why);
        if (!keyboard_) xtestMissing_ = why;
    }

    // Runs `work` with the keypath delegate on its queue and waits for it.
    bool onPageQueue(const std::function<void(AppDelegate&)>& work)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        parts_.pageQueue->post([delegate = parts_.keypathDelegate, work, done] {
            work(*delegate);
            *done = true;
            g_main_context_wakeup(nullptr);
        });
        return runUntil([&] { return done->load(); }, 10);
    }

    bool channelInUse()
    {
        std::atomic<bool> inUse {false};
        auto delivery = parts_.delivery;
        onPageQueue([&](AppDelegate&) { inUse = delivery->channelInUse(); });
        return inUse;
    }

    // Both delegates made to want the panel shown or hidden; the next load gives it to the document.
    void setPanel(bool shown)
    {
        if (parts_.evaluationDelegate->panelVisible() != shown) parts_.evaluationDelegate->togglePanel();
        onPageQueue([shown](AppDelegate& delegate) {
            if (delegate.panelVisible() != shown) delegate.togglePanel();
        });
    }

    // Loads the page and waits until its document's channel is up and the page's clock is there.
    bool load(const std::string& html, bool panel)
    {
        setPanel(panel);
        bool loaded = false;
        const gulong handler = g_signal_connect(parts_.view, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
            }),
            &loaded);
        parts_.answers->clock.clear();
        webkit_web_view_load_html(parts_.view, html.c_str(), "http://localhost/");
        runUntil([&] { return loaded || parts_.answers->webProcessGone; }, 60);
        g_signal_handler_disconnect(parts_.view, handler);
        if (!loaded) return false;
        parts_.evaluationDelegate->arcadePageLoaded();
        onPageQueue([](AppDelegate& delegate) { delegate.arcadePageLoaded(); });
        const bool channel = runUntil([&] { return channelInUse(); }, 15);
        runUntil([&] { return !parts_.answers->clock.empty(); }, 5);
        web_ = ProcessCpu::descendants(static_cast<int>(getpid()), "WebKitWebProces");
        if (keyboard_) {
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(parts_.window));
            if (GDK_IS_X11_SURFACE(surface)) {
                gtk_widget_grab_focus(GTK_WIDGET(parts_.view));
                keyboard_->focus(gdk_x11_surface_get_xid(surface));
            } else {
                xtestMissing_ = "not an X11 window";
            }
        }
        if (!channel) std::fprintf(stderr, "latency_bench: the document's channel did not open\n");
        if (parts_.answers->clock != "function")
            std::fprintf(stderr, "latency_bench: the page has no __kelvoraMonotonicMicros (%s)\n",
                parts_.answers->clock.c_str());
        return channel && parts_.answers->clock == "function";
    }

    // Asks the portal's frame to take the focus and waits until it has.
    bool focusFrame()
    {
        parts_.answers->focused.clear();
        webkit_web_view_evaluate_javascript(parts_.view, "frames[0].postMessage('focus', '*')", -1, nullptr,
            nullptr, nullptr, nullptr, nullptr);
        runUntil([&] { return !parts_.answers->focused.empty(); }, 10);
        if (parts_.answers->focused != "true")
            std::fprintf(stderr, "latency_bench: the game's frame did not take the focus\n");
        return parts_.answers->focused == "true";
    }

    // After a load the web process spends some seconds on its first frames (shaders, fonts, tiles);
    // wait until its CPU from one second to the next holds steady, at most settleSeconds.
    double settle()
    {
        const Clock::time_point began = Clock::now();
        std::optional<double> previous;
        while (std::chrono::duration<double>(Clock::now() - began).count() < options_.settleSeconds) {
            const CpuSample before = sampleCpu(web_);
            pause(1.0);
            const CpuSample after = sampleCpu(web_);
            const double now = percent(after.webTicks - before.webTicks, after.at - before.at);
            if (previous && std::abs(now - *previous) <= std::max(5.0, 0.15 * *previous)) break;
            previous = now;
        }
        return std::chrono::duration<double>(Clock::now() - began).count();
    }

    struct Load {
        double app = 0;
        double web = 0;
    };

    // CPU with nothing sent: what the window and the page cost at rest.
    Load idle()
    {
        const CpuSample before = sampleCpu(web_);
        pause(options_.idleSeconds);
        const CpuSample after = sampleCpu(web_);
        return {percent(after.appTicks - before.appTicks, after.at - before.at),
            percent(after.webTicks - before.webTicks, after.at - before.at)};
    }

    // The three roads in interleaved blocks at one pace, on the page loaded now (script evaluation
    // cannot reach a frame of another origin: without it on such a page).
    void run(const std::string& page, const Pace& pace, const Load& idle, bool evaluationReaches = true)
    {
        const std::string suffix = page + "_" + pace.name;
        std::vector<Road> order {Road::keypath, Road::xtest};
        if (evaluationReaches) order.push_back(Road::evaluation);
        for (Road road : order)
            block(road, pace, options_.warmup, nullptr);
        std::map<Road, Totals> totals;
        std::map<Road, std::size_t> done;
        bool more = true;
        while (more) {
            more = false;
            for (Road road : order) {
                if (road == Road::xtest && !keyboard_) continue;
                if (done[road] >= options_.presses) continue;
                const std::size_t count = std::min(options_.block, options_.presses - done[road]);
                block(road, pace, count, &totals[road]);
                done[road] += count;
                more = more || done[road] < options_.presses;
            }
        }
        std::map<Road, Spread> spreads;
        for (Road road : order) {
            const Totals& total = totals[road];
            const std::string name = std::string(roadName(road)) + "_" + suffix;
            if (road == Road::xtest && !keyboard_) {
                figure(name + "_p50_ms", "n/a (" + xtestMissing_ + ")");
                continue;
            }
            spreads[road] = spread(total.latencies);
            figure(name + "_p50_ms", spreads[road].p50);
            figure(name + "_p99_ms", spreads[road].p99);
            figure(name + "_max_ms", spreads[road].max);
            figure(name + "_answered", static_cast<double>(spreads[road].count));
            missedFigure(name, total, road != Road::xtest);
            if (road == Road::xtest) figure(name + "_capped_blocks", static_cast<double>(total.capped));
            if (road != Road::xtest) figure(name + "_report_rate_hz", total.rate / total.blocks);
        }
        if (keyboard_ && spreads[Road::xtest].p50 > 0 && spreads[Road::xtest].p99 > 0) {
            figure("ratio_" + suffix + "_p50", spreads[Road::keypath].p50 / spreads[Road::xtest].p50);
            figure("ratio_" + suffix + "_p99", spreads[Road::keypath].p99 / spreads[Road::xtest].p99);
        }
        const Totals& keypath = totals[Road::keypath];
        const Clock::duration wall = keypath.wall;
        const double seconds = std::chrono::duration<double>(wall).count();
        const double device = seconds > 0 ? 100.0 * static_cast<double>(keypath.pacerNs) * 1e-9 / seconds : 0;
        figure("app_cpu_added_" + suffix + "_percent", percent(keypath.appTicks, wall) - device - idle.app);
        figure("web_cpu_added_" + suffix + "_percent", percent(keypath.webTicks, wall) - idle.web);
    }

    // The key path's road for a press that finds the page without user activation: the extension holds
    // it until the web view's grant script runs it inside a user gesture. Before each press a script
    // the web view evaluates ends the page's activation (as every such script does); beside it, in the
    // same run, presses that find the activation, as every press after the first does.
    void runGrant(const std::string& page, std::size_t count)
    {
        parts_.viaChannel->store(true);
        KeyRoad& keys = parts_.answers->bridge;
        Totals held, found;
        for (std::size_t i = 0; i < 2 * count; ++i) {
            const bool withoutActivation = i % 2 == 0;
            if (withoutActivation) {
                bool evaluated = false;
                webkit_web_view_evaluate_javascript(
                    parts_.view, "void 0", -1, nullptr, nullptr, nullptr,
                    [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
                    &evaluated);
                runUntil([&] { return evaluated; }, 10);
            }
            // The press counts once the bridge has sent it (on its own queue), and is answered then.
            const std::size_t before = keys.sentCount();
            parts_.host->sendReport(parts_.stick, pressed_[i % pressed_.size()]);
            runUntil([&] { return keys.sentCount() > before && keys.outstanding() == 0; }, 10);
            parts_.host->sendReport(parts_.stick, released_);
            pause(0.03);
            quiesce();
            Totals& into = withoutActivation ? held : found;
            into.missed += keys.dropOutstanding() + keys.takePassedOver();
            into.unmatched += keys.takeUnmatched();
            const std::vector<double> late = keys.takeLate();
            into.late.insert(into.late.end(), late.begin(), late.end());
            std::vector<double> latencies = keys.takeLatencies();
            into.latencies.insert(into.latencies.end(), latencies.begin(), latencies.end());
        }
        for (const auto& [name, totals] : {std::pair<const char*, Totals&> {"keypath_grant_", held},
                 std::pair<const char*, Totals&> {"keypath_active_", found}}) {
            const Spread measured = spread(totals.latencies);
            figure(name + page + "_p50_ms", measured.p50);
            figure(name + page + "_p99_ms", measured.p99);
            missedFigure(name + page, totals, true);
        }
    }

    // The gamepad's road on the page loaded now: from the state's arrival on the page queue, right after
    // its report's completion, until the page's poll sees the button go down.
    void runGamepad(const std::string& page, const Pace& pace)
    {
        parts_.gamepadMap(true);
        quiesce();
        webkit_web_view_evaluate_javascript(
            parts_.view, "window.__startPadPoll()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        block(Road::gamepad, pace, options_.warmup, nullptr);
        Totals totals;
        for (std::size_t done = 0; done < options_.presses;) {
            const std::size_t count = std::min(options_.block, options_.presses - done);
            block(Road::gamepad, pace, count, &totals);
            done += count;
        }
        const Spread measured = spread(totals.latencies);
        const std::string name = "gamepad_" + page + "_" + pace.name;
        figure(name + "_p50_ms", measured.p50);
        figure(name + "_p99_ms", measured.p99);
        figure(name + "_max_ms", measured.max);
        figure(name + "_answered", static_cast<double>(measured.count));
        missedFigure(name, totals, true);
        parts_.gamepadMap(false);
        quiesce();
    }

    void ramp(const std::string& where)
    {
        parts_.viaChannel->store(true);
        std::optional<double> lastBounded;
        std::optional<double> firstUnbounded;
        auto run = [&](double rate) {
            const RampStep step = rampStep(rate);
            std::printf("ramp_%.0f_hz: achieved %.0f, page queue backlog max %lld, total backlog max %lld "
                        "(first third %lld, last third %lld), drained in %.0f ms, %zu presses dropped, %s\n",
                rate, step.achieved, static_cast<long long>(step.queueBacklogMax),
                static_cast<long long>(step.totalBacklogMax), static_cast<long long>(step.firstThirdMax),
                static_cast<long long>(step.lastThirdMax), step.drainMs, step.dropped,
                step.bounded ? "bounded" : "GROWING");
            return step;
        };
        for (double rate : {1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 32000.0}) {
            const RampStep step = run(rate);
            if (rate == 8000.0) {
                figure("backlog_max_8khz", static_cast<double>(step.queueBacklogMax));
                figure("total_backlog_bounded_8khz", step.bounded ? 1 : 0);
            }
            if (step.bounded && !firstUnbounded) lastBounded = step.achieved;
            if (!step.bounded && !firstUnbounded) firstUnbounded = rate;
            if (!step.drained) break;
            if (firstUnbounded && rate >= 8000.0) break;
        }
        // Two halvings between the last rate that held and the first that did not.
        if (firstUnbounded) {
            double low = lastBounded.value_or(0);
            double high = *firstUnbounded;
            for (int i = 0; i < 2 && low > 0; ++i) {
                const double middle = (low + high) / 2;
                const RampStep step = run(middle);
                if (step.bounded)
                    low = step.achieved;
                else
                    high = middle;
                if (!step.drained) break;
            }
            lastBounded = low;
        }
        figure("max_sustained_rate_hz", lastBounded.value_or(0));
        figure("ramp_page", where);
        figure("ramp_step_s", options_.rampStepSeconds);
    }

    // The roads' figures of presses never answered, each above 0 named: the run then fails.
    const std::vector<std::string>& missedAny() const { return missedAny_; }

private:
    struct Totals {
        std::vector<double> latencies;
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

    // Everything either road posted has run: the next block starts from quiet queues.
    void quiesce()
    {
        onPageQueue([](AppDelegate&) {});
        bool ran = false;
        parts_.mainQueue->post([&ran] { ran = true; });
        runUntil([&] { return ran; }, 10);
    }

    // `count` presses on one road; `totals` is null for a warm-up block.
    void block(Road road, const Pace& pace, std::size_t count, Totals* totals)
    {
        if (road == Road::xtest && !keyboard_) return;
        KeyRoad& keys = road == Road::xtest ? parts_.answers->xtest
            : road == Road::gamepad         ? parts_.answers->gamepad
                                            : parts_.answers->bridge;
        parts_.viaChannel->store(road == Road::keypath || road == Road::gamepad);
        const double seconds = static_cast<double>(2 * count) / pace.reportRate;
        const std::size_t sentBefore = keys.sentCount();
        const CpuSample before = sampleCpu(web_);
        if (road == Road::xtest) {
            pacer_.start(pace.reportRate, 2 * count, [this, &keys](std::uint64_t i) {
                const std::size_t key = (i / 2) % xtestKeys_.size();
                const bool down = i % 2 == 0;
                if (down) keys.sent(xtestKeys_[key], g_get_monotonic_time());
                keyboard_->send(key, down);
            });
        } else {
            pacer_.start(pace.reportRate, 2 * count, [this](std::uint64_t i) {
                parts_.host->sendReport(
                    parts_.stick, i % 2 == 0 ? pressed_[(i / 2) % pressed_.size()] : released_);
            });
        }
        // XTEST presses the X server or the toolkit fell behind on are given up after a while rather
        // than waited for without end.
        const double cap = seconds + (road == Road::xtest ? 2.0 : 10.0);
        // Done when every key-down of the block has left (the bridge sends on its own queue, behind
        // reports that may still wait in the host) and has been answered.
        const bool complete = runUntil(
            [&] {
                return pacer_.done() && keys.sentCount() - sentBefore >= count && keys.outstanding() == 0
                    && parts_.pageQueue->pending() == 0 && parts_.mainQueue->pending() == 0;
            },
            cap);
        const Pacer::Run run = pacer_.join();
        const CpuSample after = sampleCpu(web_);
        quiesce();
        const std::size_t dropped = keys.dropOutstanding() + keys.takePassedOver();
        const std::size_t unmatched = keys.takeUnmatched();
        const std::vector<double> late = keys.takeLate();
        std::vector<double> latencies = keys.takeLatencies();
        if (!totals) return;
        totals->unmatched += unmatched;
        totals->late.insert(totals->late.end(), late.begin(), late.end());
        totals->latencies.insert(totals->latencies.end(), latencies.begin(), latencies.end());
        totals->missed += dropped;
        totals->capped += complete ? 0 : 1;
        totals->rate += run.achievedRate();
        totals->blocks += 1;
        totals->appTicks += after.appTicks - before.appTicks;
        totals->webTicks += after.webTicks - before.webTicks;
        totals->wall += after.at - before.at;
        totals->pacerNs += run.cpuNs;
    }

    std::int64_t totalBacklog() const
    {
        return parts_.pageQueue->pending() + parts_.host->queuedInbound(parts_.stick)
            + static_cast<std::int64_t>(parts_.answers->bridge.outstanding());
    }

    // A backlog that holds: the highest of the step's last third at most a quarter (plus 64 items of
    // noise) above the highest of its first third.
    static bool grewLittle(std::int64_t firstThird, std::int64_t lastThird)
    {
        return lastThird <= firstThird + firstThird / 4 + 64;
    }

    RampStep rampStep(double rate)
    {
        RampStep step;
        parts_.pageQueue->takeHighest();
        struct Sample {
            Clock::time_point at;
            std::int64_t total;
        };
        struct Sampler {
            const Bench* bench;
            std::vector<Sample> samples;
        } sampling {this, {}};
        const std::uint64_t reports
            = static_cast<std::uint64_t>(rate * options_.rampStepSeconds) & ~std::uint64_t {1};
        pacer_.start(rate, reports, [this](std::uint64_t i) {
            parts_.host->sendReport(
                parts_.stick, i % 2 == 0 ? pressed_[(i / 2) % pressed_.size()] : released_);
        });
        const Clock::time_point began = Clock::now();
        const guint sampler = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Sampler*>(data);
                self->samples.push_back({Clock::now(), self->bench->totalBacklog()});
                return G_SOURCE_CONTINUE;
            },
            &sampling);
        runUntil([&] { return pacer_.done(); }, options_.rampStepSeconds * 20 + 10);
        const Clock::time_point ended = Clock::now();
        g_source_remove(sampler);
        const Pacer::Run run = pacer_.join();
        step.achieved = run.achievedRate();
        step.queueBacklogMax = parts_.pageQueue->takeHighest();
        const Clock::time_point drainStart = Clock::now();
        // The delivery drops whole presses when the page falls too far behind: once the page has seen
        // nothing more for a second, what is still outstanding was dropped.
        KeyRoad& keys = parts_.answers->bridge;
        std::size_t seen = keys.answeredCount();
        Clock::time_point lastSeen = Clock::now();
        step.drained = runUntil(
            [&] {
                if (parts_.pageQueue->pending() != 0) return false;
                if (keys.outstanding() == 0) return true;
                if (keys.answeredCount() != seen) {
                    seen = keys.answeredCount();
                    lastSeen = Clock::now();
                }
                return Clock::now() - lastSeen > std::chrono::seconds(1);
            },
            60.0);
        step.drainMs = std::chrono::duration<double, std::milli>(Clock::now() - drainStart).count();
        quiesce();
        step.dropped = keys.dropOutstanding() + keys.takePassedOver();
        parts_.answers->bridge.takeLatencies();

        const Clock::duration third = (ended - began) / 3;
        for (const Sample& sample : sampling.samples) {
            step.totalBacklogMax = std::max(step.totalBacklogMax, sample.total);
            if (sample.at < began + third) step.firstThirdMax = std::max(step.firstThirdMax, sample.total);
            if (sample.at >= ended - third) step.lastThirdMax = std::max(step.lastThirdMax, sample.total);
        }
        step.bounded = step.drained && step.dropped == 0 && step.achieved >= 0.9 * rate
            && grewLittle(step.firstThirdMax, step.lastThirdMax);
        return step;
    }

    Options options_;
    Parts parts_;
    Pacer pacer_;
    std::array<std::vector<std::uint8_t>, 4> pressed_;
    std::vector<std::uint8_t> released_;
    const std::vector<std::string> xtestKeys_ {"z", "x", "c", "v"};
    std::unique_ptr<XTestKeyboard> keyboard_;
    std::string xtestMissing_;
    std::vector<int> web_;
    std::vector<std::string> missedAny_;

    // A press sent and never answered is either lost on the way or an answer the matching got wrong:
    // both are printed, and a road of the application's that missed one fails the run.
    void missedFigure(const std::string& name, const Totals& totals, bool mustAnswerAll)
    {
        figure(name + "_missed", static_cast<double>(totals.missed));
        figure(name + "_unmatched", static_cast<double>(totals.unmatched));
        // Of the missed, those seen later after all (in a later block), and the latest of them.
        figure(name + "_late", static_cast<double>(totals.late.size()));
        if (!totals.late.empty())
            figure(name + "_late_max_ms", *std::max_element(totals.late.begin(), totals.late.end()));
        if (mustAnswerAll && (totals.missed > 0 || totals.unmatched > 0))
            missedAny_.push_back(name + " (" + std::to_string(totals.missed) + " missed, "
                + std::to_string(totals.unmatched) + " unmatched)");
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--quick") {
            options.presses = 200;
            options.warmup = 10;
            options.idleSeconds = 1.5;
            options.settleSeconds = 4;
            options.rampStepSeconds = 0.5;
        } else if (argument == "--gamepad-only") {
            options.gamepadOnly = true;
        } else if (argument == "--page" && i + 1 < argc) {
            options.page = argv[++i];
        } else if (argument == "--presses" && i + 1 < argc) {
            options.presses = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                "usage: latency_bench [--quick] [--presses N] [--gamepad-only] [--page NAME]   (under "
                "xvfb-run -a)\n");
            return 2;
        }
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "latency_bench: no display; run it under xvfb-run -a\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Before the first web view: every document gets the extension, and with it the page's clock.
    ExtensionLoader::load(webkit_web_context_get_default(), KELVORA_EXTENSION_DIR, true);

    Answers answers;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The stick as a gamepad, as the application gives every document.
    WebKitUserScript* gamepad = webkit_user_script_new(GamepadScript::documentStart().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, gamepad);
    webkit_user_script_unref(gamepad);
    g_signal_connect(content, "script-message-received::latency", G_CALLBACK(onAnswer), &answers);
    webkit_user_content_manager_register_script_message_handler(content, "latency", nullptr);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, nullptr));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 900, 700);
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_present(window);
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer gone) {
            *static_cast<bool*>(gone) = true;
        }),
        &answers.webProcessGone);

    // The application's own parts, wired as at launch, with the old road's delegate beside them.
    GLibMainQueue glibQueue;
    CountingMainQueue mainQueue(glibQueue);
    auto host = std::make_unique<SimulatedHost>();
    host->queue().start();
    corvane::SerialQueue& serial = host->queue();
    corvane::SerialQueueAsMain serialAsMain(serial);
    CountingMainQueue pageQueue(serialAsMain);
    const SimulatedHost::DeviceID stick = host->plug(SimulatedHost::arcadeStick());

    auto keypathDelegate = std::make_shared<AppDelegate>();
    auto evaluationDelegate = std::make_shared<AppDelegate>();
    auto webView = std::make_shared<WebViewScriptEvaluator>(view);
    auto delivery = std::make_shared<PageDelivery>(webView, mainQueue, pageQueue,
        [&serial](std::chrono::milliseconds delay, std::function<void()> work) {
            serial.postAfter(delay, std::move(work));
        });
    keypathDelegate->setPage(delivery);
    evaluationDelegate->setPage(webView);
    auto pageChannel = std::make_unique<PageChannel>(
        view, delivery, pageQueue, [](const std::string& line) { Log::line(line); });

    std::atomic<bool> viaChannel {true};
    const std::weak_ptr<AppDelegate> weakKeypath = keypathDelegate;
    const std::weak_ptr<AppDelegate> weakEvaluation = evaluationDelegate;
    // The bridge hands its status and reports to the page queue while the keypath road runs and to
    // the main queue while the old road does; the observers pick the delegate of the thread they run on.
    struct RoadQueue final : corvane::MainQueue {
        std::atomic<bool>& channel;
        corvane::MainQueue& page;
        corvane::MainQueue& main;
        RoadQueue(std::atomic<bool>& viaChannel, corvane::MainQueue& pageQueue, corvane::MainQueue& mainQueue)
            : channel(viaChannel)
            , page(pageQueue)
            , main(mainQueue)
        {
        }
        void post(Work work) override { (channel ? page : main).post(std::move(work)); }
    } bridgeQueue(viaChannel, pageQueue, mainQueue);
    corvane::StickBridge::Observers observers;
    observers.status
        = [&serial, keypath = AppDelegate::statusObserver(weakKeypath, pageQueue),
              evaluation = AppDelegate::statusObserver(weakEvaluation, mainQueue)](
              const corvane::StickStatus& status) { (serial.isCurrent() ? keypath : evaluation)(status); };
    observers.report = [&serial, keypath = AppDelegate::reportObserver(weakKeypath),
                           evaluation = AppDelegate::reportObserver(weakEvaluation)](
                           std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys) {
        (serial.isCurrent() ? keypath : evaluation)(packets, b4, b5, keys);
    };
    // The gamepad's one-way time starts when its state reaches the page queue; the face buttons (A, B,
    // X, Y) the pacer presses are numbered as the page's standard buttons 0 to 3.
    observers.gamepad = [&answers, weakKeypath, last = std::uint32_t {0}](
                            const std::optional<corvane::GamepadState>& state) mutable {
        const std::uint32_t pressed = state ? state->pressed : 0;
        for (std::uint32_t button = 0; button < 4; ++button)
            if ((pressed >> button & 1u) && !(last >> button & 1u))
                answers.gamepad.sent(std::to_string(button), g_get_monotonic_time());
        last = pressed;
        if (auto delegate = weakKeypath.lock()) delegate->gamepad(state);
    };
    auto bridge = corvane::StickBridge::make([](const std::string& message) { Log::line(message); },
        [] { return true; },
        [keypath = AppDelegate::emitHook(weakKeypath, pageQueue),
            evaluation = AppDelegate::emitHook(weakEvaluation, mainQueue), &answers,
            &viaChannel](ArcadeKey key, bool down) {
            // The one-way time starts here, on the bridge's queue inside the read completion.
            if (down) answers.bridge.sent(DOMKey::key(key), g_get_monotonic_time());
            (viaChannel ? keypath : evaluation)(key, down);
        },
        *host, bridgeQueue, std::move(observers));
    auto gamepadMap = [&bridge](bool on) {
        corvane::KeyMap map = corvane::KeyMap::standard();
        if (on) map.setMode(corvane::OutputMode::gamepad);
        bridge->setKeyMap(map);
    };
    bridge->start();

    int status = 0;
    {
        Bench bench(options,
            {view, window, &answers, &mainQueue, &pageQueue, &serial, host.get(), stick, keypathDelegate,
                evaluationDelegate, delivery, &viaChannel, gamepadMap});
        if (!runUntil([&] { return host->pendingReads(stick) > 0; }, 30)) {
            std::fprintf(stderr, "latency_bench: the stick was not claimed\n");
            status = 1;
        }
        // The game page at rest with WebKit's default acceleration policy and with it set to never, the
        // policy the application chooses where the only GL is a software one.
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        const WebKitHardwareAccelerationPolicy defaultPolicy
            = webkit_settings_get_hardware_acceleration_policy(settings);
        if (status == 0 && !bench.load(gamePage(), false)) status = 1;
        if (status == 0) {
            bench.settle();
            figure("web_cpu_idle_game_default_percent", bench.idle().web);
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            if (!bench.load(gamePage(), false)) status = 1;
        }
        if (status == 0) {
            bench.settle();
            figure("web_cpu_idle_game_cpu_percent", bench.idle().web);
            webkit_settings_set_hardware_acceleration_policy(settings, defaultPolicy);
            std::string line;
            applyRendering(
                settings, RenderingChoice::automatic, [&line](const std::string& text) { line = text; });
            // The log line names itself ("rendering: cpu (…)"); the figure carries only what follows.
            const std::string_view prefix = "rendering: ";
            figure("rendering", line.starts_with(prefix) ? line.substr(prefix.size()) : line);
            figure("rendering_draws_on_cpu",
                webkit_settings_get_hardware_acceleration_policy(settings)
                        == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                    ? 1
                    : 0);
            figure("presses_per_road", static_cast<double>(options.presses));
        }
        struct PageRun {
            const char* name;
            std::string html;
            bool panel;
            bool framed = false;
        };
        kelvora::testing::TestPageServer gameOrigin; // another origin than the loaded pages' localhost
        gameOrigin.page("/game", focusableGamePage());
        const std::vector<PageRun> pages {{"static", staticPage(), false}, {"game", gamePage(), false},
            {"frame", portalPage(gameOrigin.url("/game")), false, true}, {"game_panel", gamePage(), true}};
        for (const PageRun& page : pages) {
            if (status != 0) break;
            if (!options.page.empty() && options.page != page.name) continue;
            if (!bench.load(page.html, page.panel) || (page.framed && !bench.focusFrame())) {
                status = 1;
                break;
            }
            figure(std::string("settle_") + page.name + "_s", bench.settle());
            const Bench::Load rest = bench.idle();
            figure(std::string("app_cpu_idle_") + page.name + "_percent", rest.app);
            figure(std::string("web_cpu_idle_") + page.name + "_percent", rest.web);
            if (!options.gamepadOnly) {
                bench.run(page.name, player, rest, !page.framed);
                bench.run(page.name, stress, rest, !page.framed);
                if (!page.panel) bench.runGrant(page.name, std::max<std::size_t>(20, options.presses / 10));
            } else if (page.panel || page.framed) {
                continue;
            } else {
                bench.run(page.name, player, rest); // the key path beside the gamepad's, in the same run
            }
            // Last: the page's poll never stops. (The pad does not reach a frame of another origin yet.)
            if (!page.panel && !page.framed) bench.runGamepad(page.name, player);
        }
        // The rate ramped up on the keypath road, the panel shown (each report rewrites it).
        if (status == 0 && !options.gamepadOnly && options.page.empty() && bench.load(staticPage(), true)) {
            bench.settle();
            bench.ramp("static_panel");
        }
        figure("web_process_gone", answers.webProcessGone ? 1 : 0);
        for (const std::string& road : bench.missedAny()) {
            std::fprintf(stderr, "latency_bench: presses never answered on %s\n", road.c_str());
            status = 1;
        }
    }

    bridge.reset();
    host->queue().stop();
    runUntil([&] { return mainQueue.pending() == 0; }, 10);
    pageChannel.reset();
    keypathDelegate.reset();
    evaluationDelegate.reset();
    delivery.reset();
    gtk_window_destroy(window);
    g_object_unref(session);
    g_object_unref(content);
    host.reset();
    return status;
}
