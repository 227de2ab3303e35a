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
//   xvfb-run -a latency_bench [--quick] [--presses N]
//                             [--page static|game|heavy|frame|game_panel|game_history]
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

#include "Answers.h"
#include "Bench.h"
#include "CountingMainQueue.h"
#include "Figure.h"
#include "LatencyPages.h"
#include "MainLoop.h"
#include "Pace.h"
#include <support/TestPageServer.h>

using namespace kelvora;
using namespace kelvora::bench;
using corvane::ArcadeKey;
using corvane::SimulatedHost;

int main(int argc, char** argv)
{
    Options options;
    // What WebKit is told after the application's rendering choice, to compare against it: "always" or
    // "never" hardware acceleration, the 2D canvas's acceleration "on" or "off"; empty: the choice alone.
    std::string acceleration;
    std::string canvasAcceleration;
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
        } else if (argument == "--acceleration" && i + 1 < argc) {
            acceleration = argv[++i];
        } else if (argument == "--canvas-acceleration" && i + 1 < argc) {
            canvasAcceleration = argv[++i];
        } else if (argument == "--presses" && i + 1 < argc) {
            options.presses = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                "usage: latency_bench [--quick] [--presses N] [--gamepad-only] [--page NAME] [--acceleration "
                "always|never] [--canvas-acceleration on|off]   (under xvfb-run -a)\n");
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
    // As the application wires it: the history's timer, and each press's dispatch for its latency.
    keypathDelegate->setLater([&serial](std::chrono::milliseconds delay, std::function<void()> work) {
        serial.postAfter(delay, std::move(work));
    });
    delivery->setPressDispatched([weakDelegate = std::weak_ptr<AppDelegate>(keypathDelegate)](
                                     std::int64_t arrival, std::int64_t dispatched) {
        if (auto delegate = weakDelegate.lock()) delegate->pressDispatched(arrival, dispatched);
    });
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
            if (down) {
                const std::int64_t at = g_get_monotonic_time();
                answers.bridge.sent(DOMKey::key(key), at);
                if (answers.handOver) answers.usbEmit.answered(DOMKey::key(key), at);
            }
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
        if (status == 0 && !bench.load(LatencyPages::gamePage(), false)) status = 1;
        if (status == 0) {
            bench.settle();
            figure("web_cpu_idle_game_default_percent", bench.idle().web);
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            if (!bench.load(LatencyPages::gamePage(), false)) status = 1;
        }
        if (status == 0) {
            bench.settle();
            figure("web_cpu_idle_game_cpu_percent", bench.idle().web);
            webkit_settings_set_hardware_acceleration_policy(settings, defaultPolicy);
            std::string line;
            applyRendering(
                settings, RenderingChoice::automatic, [&line](const std::string& text) { line = text; });
            // The log line names itself ("rendering: cpu (…)"); the figure carries only what follows.
            if (acceleration == "always" || acceleration == "never")
                webkit_settings_set_hardware_acceleration_policy(settings,
                    acceleration == "always" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            if (canvasAcceleration == "on" || canvasAcceleration == "off")
                webkit_settings_set_enable_2d_canvas_acceleration(settings, canvasAcceleration == "on");
            figure("canvas_accelerated", webkit_settings_get_enable_2d_canvas_acceleration(settings) ? 1 : 0);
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
            bool gamepad = false; // the gamepad's road runs there too
            bool history = false; // the panel's input history shown as well
        };
        kelvora::testing::TestPageServer gameOrigin; // another origin than the loaded pages' localhost
        gameOrigin.page("/game", LatencyPages::focusableGamePage());
        const std::vector<PageRun> pages {{"static", LatencyPages::staticPage(), false, false, true},
            {"game", LatencyPages::gamePage(), false, false, true},
            {"heavy", LatencyPages::heavyPage(), false},
            {"frame", LatencyPages::portalPage(gameOrigin.url("/game")), false, true},
            {"game_panel", LatencyPages::gamePage(), true},
            {"game_history", LatencyPages::gamePage(), true, false, false, true}};
        for (const PageRun& page : pages) {
            if (status != 0) break;
            if (!options.page.empty() && options.page != page.name) continue;
            if (!bench.load(page.html, page.panel, page.history) || (page.framed && !bench.focusFrame())) {
                status = 1;
                break;
            }
            figure(std::string("settle_") + page.name + "_s", bench.settle());
            const Bench::Load rest = bench.idle();
            figure(std::string("app_cpu_idle_") + page.name + "_percent", rest.app);
            figure(std::string("web_cpu_idle_") + page.name + "_percent", rest.web);
            figure(std::string("frames_per_second_") + page.name, rest.framesPerSecond);
            figure(std::string("frame_script_") + page.name + "_ms", rest.frameScriptMs);
            if (!options.gamepadOnly) {
                bench.run(page.name, player, rest, !page.framed);
                bench.run(page.name, stress, rest, !page.framed);
                if (!page.panel) bench.runGrant(page.name, std::max<std::size_t>(20, options.presses / 10));
            } else if (!page.gamepad) {
                continue;
            } else {
                bench.run(page.name, player, rest); // the key path beside the gamepad's, in the same run
            }
            // Last: the page's poll never stops. (The pad does not reach a frame of another origin yet.)
            if (page.gamepad) bench.runGamepad(page.name, player);
        }
        // The rate ramped up on the keypath road, the panel shown (each report rewrites it).
        if (status == 0 && !options.gamepadOnly && options.page.empty()
            && bench.load(LatencyPages::staticPage(), true)) {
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
