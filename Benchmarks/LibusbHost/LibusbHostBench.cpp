// Reports per second, per-report latency and idle CPU of the stick bridge on the libusb host, through
// the umockdev-emulated stick, for both ways of handling libusb's events.
//   umockdev-wrapper build/<dir>/Benchmarks/LibusbHost/libusb_bench [reports]
// The emulated device costs 0.1 to 0.4 ms per ioctl, so the figures bound the host from above.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Libusb/LibusbHost.h>

#include "EmulatedStick.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

class InlineMainQueue final : public MainQueue {
public:
    // Runs the work on the posting thread before post returns, so the benchmark needs no main loop
    // to drain a queue.
    void post(Work work) override { work(); }
};

// Only the type byte and byte 4 are ever set. run flips the flag before each call, so consecutive
// reports differ and each can count as one key event.
std::vector<std::uint8_t> report(bool space)
{
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = StickID::inputReportType;
    bytes[4] = space ? 0x10 : 0;
    return bytes;
}

// CPU time of one thread of this process, in seconds.
double threadCpu(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last one. A thread that is gone gives empty text and a result of 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    // The last field has no space after it and is not pushed, which does no harm because only
    // fields up to 12 are read.
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // After the name: state is field 0, utime field 11, stime field 12.
    if (fields.size() < 13) return 0;
    // Both times are in clock ticks: at 100 ticks a second, 150 user and 50 system ticks give 2.0
    // s.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system time of all threads together, so it also covers what threadCpu on the queue's
// thread leaves out.
double processCpu()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

// Measures one way of event handling: claim, idle, latency, then throughput. Idle has to come
// before the first report is sent. The callbacks capture the locals by reference, so those are
// declared before the host and the bridge and outlive both.
void run(LibusbHost::EventHandling handling, const char* name, int reports)
{
    testing::EmulatedStick stick;
    InlineMainQueue observerQueue;
    std::mutex mutex;
    std::condition_variable changed;
    // The mutex guards events, powered and lastEvent, which the bridge's callbacks write and this
    // thread reads.
    int events = 0;
    bool powered = false;
    Clock::time_point lastEvent;

    auto host = std::make_unique<LibusbHost>(handling);
    auto bridge = StickBridge::make(
        [&](const std::string& line) {
            // The log text is the signal that the stick is ready; if its wording changes in the
            // bridge, the wait below runs into its 10 s limit.
            if (line.starts_with("power-on sent")) {
                std::lock_guard lock(mutex);
                powered = true;
                changed.notify_all();
            }
        },
        [] { return true; },
        [&](ArcadeKey, bool) {
            std::lock_guard lock(mutex);
            ++events;
            // Taken in the callback, so the time this thread needs to wake up is not part of the
            // figures.
            lastEvent = Clock::now();
            changed.notify_all();
        },
        *host, observerQueue);
    bridge->start();
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return powered; })) {
            std::printf("%s: the stick was not claimed\n", name);
            return;
        }
    }
    std::promise<pid_t> queueThread;
    // gettid has to run on the queue's own thread to name it for threadCpu; get() blocks until it
    // has.
    host->queue().post([&] { queueThread.set_value(gettid()); });
    const pid_t queueTid = queueThread.get_future().get();

    // Idle: claimed, one read outstanding, nothing arriving.
    const double idleSeconds = 2.0;
    const double queueBefore = threadCpu(queueTid);
    const double processBefore = processCpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    // CPU seconds over elapsed seconds: 0.05 s in 2 s is 2.5 %. Where a tick is 10 ms, a single
    // tick already shows as 0.5 %.
    const double queueIdle = (threadCpu(queueTid) - queueBefore) / idleSeconds * 100;
    const double processIdle = (processCpu() - processBefore) / idleSeconds * 100;

    // Latency: one report at a time, from the device finishing the transfer to the emit hook.
    std::vector<double> latencies;
    bool space = false;
    for (int i = 0; i < 500; ++i) {
        space = !space;
        int expected;
        {
            std::lock_guard lock(mutex);
            // Read before the report is sent, so an event that arrives before the wait begins
            // still satisfies it.
            expected = events + 1;
        }
        const auto sent = Clock::now();
        stick.sendReport(report(space));
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return events >= expected; });
        latencies.push_back(std::chrono::duration<double, std::micro>(lastEvent - sent).count());
    }
    // The percentiles are picked by index from the sorted list: of 500 entries, 250 is the median,
    // 450 the p90 and 495 the p99.
    std::sort(latencies.begin(), latencies.end());

    // Throughput: the device answers every read at once.
    int start;
    {
        std::lock_guard lock(mutex);
        start = events;
    }
    const auto begun = Clock::now();
    for (int i = 0; i < reports; ++i) {
        // The flag carries on from the latency loop, so the first report here also differs from
        // the last one there.
        space = !space;
        stick.sendReport(report(space));
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return events >= start + reports; });
    }
    // Ends at the last key event, not when the wait returns: 3000 reports in 0.6 s print as 5000
    // reports/s.
    const double seconds = std::chrono::duration<double>(lastEvent - begun).count();

    std::printf("%-12s idle CPU: queue thread %.2f %%, whole process %.2f %% (over %.0f s, stick claimed)\n",
        name, queueIdle, processIdle, idleSeconds);
    std::printf("%-12s latency per report: median %.0f us, p90 %.0f us, p99 %.0f us (%zu reports)\n", name,
        latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
        latencies[latencies.size() * 99 / 100], latencies.size());
    std::printf("%-12s throughput: %.0f reports/s (%d reports)\n", name, reports / seconds, reports);
    // The bridge was made with a reference to the host, so it goes first.
    bridge.reset();
    host.reset();
}

} // namespace

int main(int argc, char** argv)
{
    // The null check comes first because a std::string must not be built from a null pointer.
    if (!getenv("LD_PRELOAD") || std::string(getenv("LD_PRELOAD")).find("umockdev") == std::string::npos) {
        std::fprintf(stderr, "run under umockdev-wrapper\n");
        return 1;
    }
    const int reports = argc > 1 ? std::atoi(argv[1]) : 3000;
    run(LibusbHost::EventHandling::queueThread, "queueThread", reports);
    run(LibusbHost::EventHandling::eventThread, "eventThread", reports);
    return 0;
}
