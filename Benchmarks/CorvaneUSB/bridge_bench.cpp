// Figures for the bridge: its own cost per report (a simulated IN completion through decoding, the
// gate and the held keys to the last emit, hooks doing nothing), with the heap allocations that path
// makes, and the wake-up latency of the serial queue. Prints figures; never fails on speed.
//   build/<dir>/Benchmarks/CorvaneUSB/bridge_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/SerialQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include "AllocationCounter.h"

namespace {

using namespace corvane;

// Reports that change the held keys every time: press space and z, then release them.
std::vector<std::vector<std::uint8_t>> reportCycle()
{
    std::vector<std::uint8_t> pressed(64, 0);
    pressed[0] = StickID::inputReportType;
    pressed[4] = 0x30; // space, z
    pressed[6] = 0x00;
    pressed[7] = 0x02; // left trigger 512: escape
    std::vector<std::uint8_t> released(64, 0);
    released[0] = StickID::inputReportType;
    return {pressed, released};
}

void reportPath(benchmark::State& state, bool observeReports)
{
    auto owned = std::make_unique<VirtualClock>();
    SimulatedHost host(std::move(owned));
    ManualMainQueue main;
    std::size_t emitted = 0;
    StickBridge::Observers observers;
    if (observeReports) observers.report = [](std::int64_t, std::uint8_t, std::uint8_t, KeySet) {};
    auto bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&emitted](ArcadeKey, bool) { ++emitted; }, host, main, std::move(observers));
    const SimulatedHost::DeviceID id = host.plug(SimulatedHost::arcadeStick());
    bridge->start();
    host.queue().runDue();
    main.drain();

    const auto cycle = reportCycle();
    std::size_t next = 0;
    std::int64_t reports = 0;
    std::chrono::nanoseconds spent {0};
    std::size_t allocated = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const std::size_t before = bench::allocationCount();
        host.sendReport(id, cycle[next]);
        host.queue().runDue();
        allocated += bench::allocationCount() - before;
        spent += std::chrono::steady_clock::now() - began;
        next ^= 1;
        ++reports;
        state.PauseTiming();
        main.drain(); // the main thread's share is not the bridge's cost
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(emitted);
    state.counters["ns_per_report"] = static_cast<double>(spent.count()) / static_cast<double>(reports);
    state.counters["allocs_per_report"] = static_cast<double>(allocated) / static_cast<double>(reports);
    state.counters["emits_per_report"] = static_cast<double>(emitted) / static_cast<double>(reports);
    bridge.reset();
    main.drain();
    host.queue().runDue();
}

void BM_ReportToLastEmit(benchmark::State& state) { reportPath(state, false); }
void BM_ReportToLastEmitWithReportObserver(benchmark::State& state) { reportPath(state, true); }
BENCHMARK(BM_ReportToLastEmit);
BENCHMARK(BM_ReportToLastEmitWithReportObserver);

// From a post on another thread until the item runs on the queue's own, idle, thread.
void BM_SerialQueueWakeUp(benchmark::State& state)
{
    SerialQueue queue;
    queue.start();
    std::vector<std::int64_t> samples;
    samples.reserve(100000);
    std::atomic<bool> ran {false};
    std::chrono::steady_clock::time_point ranAt;
    for (auto _ : state) {
        ran.store(false, std::memory_order_relaxed);
        const auto postedAt = std::chrono::steady_clock::now();
        queue.post([&] {
            ranAt = std::chrono::steady_clock::now();
            ran.store(true, std::memory_order_release);
        });
        while (!ran.load(std::memory_order_acquire)) { }
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(ranAt - postedAt).count());
    }
    queue.stop();
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double fraction) {
        return static_cast<double>(
            samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))]);
    };
    if (!samples.empty()) {
        state.counters["p50_ns"] = at(0.50);
        state.counters["p99_ns"] = at(0.99);
        state.counters["max_ns"] = static_cast<double>(samples.back());
    }
}
BENCHMARK(BM_SerialQueueWakeUp)->Iterations(20000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
