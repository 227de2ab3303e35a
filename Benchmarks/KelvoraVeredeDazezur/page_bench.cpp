// Cost of the main-thread side of a stick event: building the scripts, and crossing to the main
// thread through GLibMainQueue, set against one GLib idle source per item. The paced run posts at
// 8 kHz (the stick's report rate with a key event each) and reports the post-to-run latency. The
// delegate's run per report, with the panel shown, is timed with the input history hidden and shown.
// Prints figures; never fails on speed. Run: build/<dir>/Benchmarks/KelvoraVeredeDazezur/page_bench
#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <glib.h>
#include <thread>
#include <vector>

using corvane::ArcadeKey;
using kelvora::AppDelegate;
using kelvora::GLibMainQueue;
using kelvora::PageScript;
using kelvora::PanelScript;
using Clock = std::chrono::steady_clock;

namespace {

void keyEventScript(benchmark::State& state)
{
    bool down = false;
    for (auto _ : state) {
        down = !down;
        benchmark::DoNotOptimize(PageScript::keyEvent(ArcadeKey::space, down));
    }
}
BENCHMARK(keyEventScript);

void reportScript(benchmark::State& state)
{
    std::int64_t packets = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(PanelScript::report(++packets, 5, 128, {ArcadeKey::space, ArcadeKey::one}));
}
BENCHMARK(reportScript);

void jsStringStatus(benchmark::State& state)
{
    const std::string text = "CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004) \"wired\"";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvora::jsString(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(jsStringStatus);

// A page that takes every update and key event and does nothing with them: the delegate's own work.
class IdlePage final : public kelvora::ScriptEvaluator {
public:
    void evaluate(const std::string&) override { }
    void evaluate(const std::string&, Completion) override { }
    void keyEvent(const kelvora::KeyStroke&, Completion) override { ++keys; }
    void panelUpdate(const kelvora::PanelUpdate& update) override { bytes += update.first.size(); }
    std::int64_t keys = 0;
    std::size_t bytes = 0;
};

// One report each, and a change of keys every 50th (a press or a release), as a player's stick at
// 1000 reports a second gives them; the panel is shown, the input history hidden or shown.
void delegatePerReport(benchmark::State& state, bool history)
{
    auto page = std::make_shared<IdlePage>();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setPage(page);
    delegate->markReady();
    delegate->useKeyMap(corvane::KeyMap::standard());
    delegate->togglePanel();
    if (history) delegate->toggleHistory();
    std::int64_t packets = 0;
    bool down = false;
    for (auto _ : state) {
        ++packets;
        const bool change = packets % 50 == 0;
        if (change) down = !down;
        delegate->panelReport(packets, 0, 0, down ? corvane::KeySet {ArcadeKey::z} : corvane::KeySet {});
        if (change)
            delegate->dispatch(ArcadeKey::z, down,
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                    .count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["panel_bytes_per_report"]
        = static_cast<double>(page->bytes) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(delegatePerReport, historyHidden, false);
BENCHMARK_CAPTURE(delegatePerReport, historyShown, true);

using Work = std::function<void()>;

// One GLib idle source per item: what a plain g_idle_add-style hop would cost.
void postIdle(GMainContext* context, Work work)
{
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(idle, context);
    g_source_unref(idle);
}

struct Context {
    Context() { g_main_context_push_thread_default(context); }
    ~Context()
    {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    GMainContext* context = g_main_context_new();
};

// Posts 8000 items from another thread as fast as it can while this thread runs the context.
void burst(benchmark::State& state, bool mainQueue)
{
    constexpr int count = 8000;
    Context loop;
    GLibMainQueue queue(loop.context);
    std::int64_t iterations = 0;
    for (auto _ : state) {
        std::atomic<int> ran {0};
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) {
                Work work = [&ran] { ran.fetch_add(1, std::memory_order_relaxed); };
                if (mainQueue) {
                    queue.post(std::move(work));
                } else {
                    postIdle(loop.context, std::move(work));
                }
            }
        });
        while (ran.load(std::memory_order_relaxed) < count) {
            g_main_context_iteration(loop.context, TRUE);
            ++iterations;
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["loop_iterations_per_item"]
        = static_cast<double>(iterations) / static_cast<double>(state.iterations() * count);
}
BENCHMARK_CAPTURE(burst, GLibMainQueue, true)->UseRealTime();
BENCHMARK_CAPTURE(burst, idleSourcePerItem, false)->UseRealTime();

// 8000 items in one second, one every 125 us, each timed from its post to its run.
void paced8kHz(benchmark::State& state, bool mainQueue)
{
    constexpr int count = 8000;
    constexpr auto period = std::chrono::microseconds(125);
    Context loop;
    GLibMainQueue queue(loop.context);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.assign(count, 0.0);
        std::atomic<int> ran {0};
        std::thread producer([&] {
            auto next = Clock::now();
            for (int i = 0; i < count; ++i) {
                while (Clock::now() < next) { } // spin: a sleep's own slack would swamp the figure
                next += period;
                const auto posted = Clock::now();
                Work work = [&, i, posted] {
                    latencies[static_cast<std::size_t>(i)]
                        = std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
                    ran.fetch_add(1, std::memory_order_relaxed);
                };
                if (mainQueue) {
                    queue.post(std::move(work));
                } else {
                    postIdle(loop.context, std::move(work));
                }
            }
        });
        while (ran.load(std::memory_order_relaxed) < count)
            g_main_context_iteration(loop.context, TRUE);
        producer.join();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[count / 2];
    state.counters["p99_us"] = latencies[count * 99 / 100];
    state.counters["max_us"] = latencies.back();
}
BENCHMARK_CAPTURE(paced8kHz, GLibMainQueue, true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paced8kHz, idleSourcePerItem, false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
