// Latency and throughput of the whole road of a stick press, in one process: the real StickBridge on a
// simulated host whose queue runs on its own thread, the GLib main queue, the AppDelegate with the
// overlay shown, and a real WebKitGTK web view in a GTK window. The page's keydown listener answers
// through a script message handler; the time from the emit inside the read completion on the bridge's
// queue to that answer on the main thread is the added latency. The same page also receives real key
// presses through XTEST, timed from just before the press is sent to the answer. Then the report
// rate is ramped up while the main queue's backlog is watched, and CPU is read from /proc.
// Prints one figure a line as "name: value"; never fails on speed.
//   xvfb-run -a latency_bench [--quick] [--presses N]
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

#include <CorvaneUSB/SimulatedHost.h>
#include <CorvaneUSB/StickBridge.h>
#include <KelvoraVeredeDazezur/AppDelegate.h>
#include <KelvoraVeredeDazezur/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/Log.h>
#include <KelvoraVeredeDazezur/WebViewScriptEvaluator.h>

#include "CountingMainQueue.h"
#include "KeyRoad.h"
#include "ProcessCpu.h"
#include "XTestKeyboard.h"

namespace {

using namespace kelvora;
using namespace kelvora::bench;
using corvane::ArcadeKey;
using corvane::SimulatedHost;
using Clock = std::chrono::steady_clock;

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency</title></head>
<body><h1>Kelvora latency page</h1>
<script>
// Key-ups of the bridge's presses go unanswered: only XTEST presses wait for theirs.
function answer(e) {
  if (!e.isTrusted && e.type === 'keyup') return;
  window.webkit.messageHandlers.latency.postMessage((e.isTrusted ? 't' : 's') + e.type.charAt(3) + e.key);
}
document.addEventListener('keydown', answer);
document.addEventListener('keyup', answer);
</script></body></html>)";

struct Options {
    std::size_t presses = 5000;
    std::size_t warmupPresses = 500;
    std::size_t xtestPresses = 1000;
    double rampStepSeconds = 2.0;
    double idleSeconds = 3.0;
};

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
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
    double sum = 0;
    for (double value : values)
        sum += value;
    result.mean = sum / static_cast<double>(values.size());
    result.count = values.size();
    return result;
}

void figure(const std::string& name, double value) { std::printf("%s: %.4g\n", name.c_str(), value); }
void figure(const std::string& name, const std::string& value)
{
    std::printf("%s: %s\n", name.c_str(), value.c_str());
}
void figures(const std::string& name, const Spread& values)
{
    figure(name + "_p50_ms", values.p50);
    figure(name + "_p99_ms", values.p99);
    figure(name + "_max_ms", values.max);
}

// The stick's side: reports at a fixed rate from a thread of its own, a press being a key-down report
// and then a key-up report. Keys rotate through space, z, x and c so that answers can be checked.
class Stick {
public:
    struct Run {
        std::uint64_t sent = 0;
        Clock::time_point first;
        Clock::time_point last;
        std::int64_t cpuNs = 0; // this thread's own CPU time; not the application's
        double achievedRate() const
        {
            const double seconds = std::chrono::duration<double>(last - first).count();
            return seconds > 0 && sent > 1 ? static_cast<double>(sent - 1) / seconds : 0;
        }
    };

    Stick(SimulatedHost& host, SimulatedHost::DeviceID id)
        : host_(host)
        , id_(id)
    {
        for (std::size_t i = 0; i < pressed_.size(); ++i) {
            pressed_[i].assign(64, 0);
            pressed_[i][0] = corvane::StickID::inputReportType;
            pressed_[i][4] = static_cast<std::uint8_t>(0x10 << i); // space, z, x, c
        }
        released_.assign(64, 0);
        released_[0] = corvane::StickID::inputReportType;
    }

    ~Stick() { join(); }

    void start(double rate, std::uint64_t reports)
    {
        join();
        done_ = false;
        thread_ = std::thread([this, rate, reports] {
            run_ = pace(rate, reports);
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
    static std::int64_t threadCpuNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    Run pace(double rate, std::uint64_t reports)
    {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // wake-ups on time, not 50 us late
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
        const std::int64_t cpuStart = threadCpuNs();
        Run run;
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(1);
        for (std::uint64_t i = 0; i < reports; ++i) {
            const Clock::time_point due = start + period * static_cast<std::int64_t>(i);
            if (Clock::now() < due) {
                const auto since
                    = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
                timespec at {static_cast<time_t>(since.count() / 1000000000),
                    static_cast<long>(since.count() % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) { }
            }
            const bool down = i % 2 == 0;
            host_.sendReport(id_, down ? pressed_[(i / 2) % pressed_.size()] : released_);
            const Clock::time_point sentAt = Clock::now();
            if (i == 0) run.first = sentAt;
            run.last = sentAt;
            ++run.sent;
        }
        run.cpuNs = threadCpuNs() - cpuStart;
        return run;
    }

    SimulatedHost& host_;
    SimulatedHost::DeviceID id_;
    std::array<std::vector<std::uint8_t>, 4> pressed_;
    std::vector<std::uint8_t> released_;
    std::thread thread_;
    std::atomic<bool> done_ {true};
    Run run_;
};

// Main thread only: the comparison run's latest report, waiting for its frame.
struct CoalescedReports {
    struct Report {
        std::int64_t packets = 0;
        std::uint8_t b4 = 0;
        std::uint8_t b5 = 0;
        corvane::KeySet keys;
    };
    bool coalesce = false;
    guint intervalMs = 16;
    bool flushPending = false;
    Report latest;
    AppDelegate::ReportObserver observer;
};

struct Answers {
    std::shared_ptr<KeyRoad> road;
    std::optional<Clock::time_point> trustedDown;
    std::optional<Clock::time_point> trustedUp;
    std::size_t syntheticUps = 0;
    bool webProcessGone = false;
};

void onAnswer(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    const Clock::time_point at = Clock::now();
    auto* answers = static_cast<Answers*>(data);
    char* text = jsc_value_to_string(value);
    const std::string_view message = text ? text : "";
    if (message.size() >= 2) {
        const bool trusted = message[0] == 't';
        const bool down = message[1] == 'd';
        if (trusted) {
            (down ? answers->trustedDown : answers->trustedUp) = at;
        } else if (down) {
            answers->road->answered(message.substr(2), at);
        } else {
            ++answers->syntheticUps;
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
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = condition()) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return held;
}

struct CpuSample {
    std::map<std::string, unsigned long long> appThreads;
    std::map<std::string, unsigned long long> webThreads;
    unsigned long long appTicks = 0;
    unsigned long long webTicks = 0;
    unsigned long long networkTicks = 0;
    Clock::time_point at;
};

CpuSample sampleCpu(const std::vector<int>& web, const std::vector<int>& network)
{
    CpuSample sample;
    sample.at = Clock::now();
    if (auto self = ProcessCpu::read("/proc/self/stat")) sample.appTicks = self->ticks;
    sample.webTicks = ProcessCpu::ticksOf(web);
    sample.networkTicks = ProcessCpu::ticksOf(network);
    sample.appThreads = ProcessCpu::threadTicks(static_cast<int>(getpid()));
    if (!web.empty()) sample.webThreads = ProcessCpu::threadTicks(web.front());
    return sample;
}

double percent(unsigned long long ticks, Clock::duration wall)
{
    const double seconds = std::chrono::duration<double>(wall).count();
    return seconds > 0 ? 100.0 * static_cast<double>(ticks) / ProcessCpu::ticksPerSecond() / seconds : 0;
}

// "name 12.3%, other 4.5%" for the threads that took at least half a percent, busiest first.
std::string threadShares(const std::map<std::string, unsigned long long>& before,
    const std::map<std::string, unsigned long long>& after, Clock::duration wall)
{
    std::vector<std::pair<double, std::string>> shares;
    for (const auto& [name, ticks] : after) {
        const auto earlier = before.find(name);
        const unsigned long long used
            = ticks - (earlier == before.end() ? 0 : std::min(ticks, earlier->second));
        const double share = percent(used, wall);
        if (share >= 0.5) shares.emplace_back(share, name);
    }
    std::sort(shares.rbegin(), shares.rend());
    std::string text;
    char part[96];
    for (const auto& [share, name] : shares) {
        std::snprintf(part, sizeof part, "%s%s %.1f%%", text.empty() ? "" : ", ", name.c_str(), share);
        text += part;
    }
    return text.empty() ? "-" : text;
}

struct RampStep {
    double rate = 0;
    double achieved = 0;
    std::int64_t mainBacklogMax = 0;
    std::int64_t totalBacklogMax = 0;
    std::int64_t firstThirdMax = 0;
    std::int64_t lastThirdMax = 0;
    std::int64_t mainFirstThirdMax = 0;
    std::int64_t mainLastThirdMax = 0;
    bool mainBounded = false;
    double drainMs = 0;
    bool drained = false;
    bool bounded = false;
};

class Bench {
public:
    Bench(Options options, WebKitWebView* view, GtkWindow* window, Answers& answers,
        CountingMainQueue& mainQueue, SimulatedHost& host, SimulatedHost::DeviceID stick)
        : options_(options)
        , view_(view)
        , window_(window)
        , answers_(answers)
        , mainQueue_(mainQueue)
        , host_(host)
        , stickID_(stick)
        , stick_(host, stick)
    {
        const int self = static_cast<int>(getpid());
        web_ = ProcessCpu::descendants(self, "WebKitWebProces");
        network_ = ProcessCpu::descendants(self, "WebKitNetworkPr");
    }

    // After the load the web process spends some seconds on its first frames (shaders, fonts, tiles);
    // the presses wait until it has settled, or 20 s.
    void settle()
    {
        const Clock::time_point began = Clock::now();
        for (int second = 0; second < 20; ++second) {
            const CpuSample before = sampleCpu(web_, network_);
            runUntil([] { return false; }, 1.0);
            const CpuSample after = sampleCpu(web_, network_);
            if (percent(after.webTicks - before.webTicks, after.at - before.at) < 25) break;
        }
        figure("settle_s", std::chrono::duration<double>(Clock::now() - began).count());
    }

    // With nothing sent: what the window, the page and the overlay cost at rest.
    void idle(const std::string& suffix = "_idle")
    {
        runUntil([] { return false; }, 0.2);
        const CpuSample before = sampleCpu(web_, network_);
        runUntil([] { return false; }, options_.idleSeconds);
        const CpuSample after = sampleCpu(web_, network_);
        figure("app_cpu_percent" + suffix, percent(after.appTicks - before.appTicks, after.at - before.at));
        figure("web_cpu_percent" + suffix, percent(after.webTicks - before.webTicks, after.at - before.at));
        figure("web_threads_cpu" + suffix,
            threadShares(before.webThreads, after.webThreads, after.at - before.at));
    }

    // Presses at 1 kHz of reports; `suffix` names the figures of a run other than the main one.
    void latency(const std::string& suffix = "")
    {
        KeyRoad& road = *answers_.road;
        presses(options_.warmupPresses, 1000.0);
        road.clear();
        mainQueue_.takeHighest();

        const std::int64_t busyBefore = mainQueue_.busyNs();
        const CpuSample before = sampleCpu(web_, network_);
        const bool complete = presses(options_.presses, 1000.0);
        const CpuSample after = sampleCpu(web_, network_);
        const Stick::Run run = stick_.join();
        const std::int64_t backlog = mainQueue_.takeHighest();
        const Clock::duration wall = after.at - before.at;

        std::vector<double> added, hop, handOver, page, completion;
        for (const KeyRoad::Record& record : road.records()) {
            if (record.down && record.isAnswered) {
                added.push_back(ms(record.answered - record.emitted));
                page.push_back(ms(record.answered - record.handedOver));
            }
            hop.push_back(ms(record.dispatched - record.emitted));
            handOver.push_back(ms(record.handedOver - record.dispatched));
            if (record.isAnswered && record.isCompleted)
                completion.push_back(ms(record.completed - record.answered));
        }
        addedP50_[suffix] = spread(added).p50;
        figure("presses" + suffix, static_cast<double>(options_.presses));
        figure("presses_answered" + suffix, static_cast<double>(added.size()));
        figure("answers_complete" + suffix, complete ? 1 : 0);
        figure("answers_key_mismatches" + suffix, static_cast<double>(road.mismatched()));
        figure("report_rate_hz" + suffix, run.achievedRate());
        figures("added_latency" + suffix, spread(added));
        figure("added_latency_mean_ms" + suffix, spread(added).mean);
        // Where the time goes: emit to the main thread's hand-over, the hand-over call itself, then
        // the web process and the way back (the page's answer), then the evaluation's completion.
        figures("stage_emit_to_dispatch" + suffix, spread(hop));
        figures("stage_evaluate_call" + suffix, spread(handOver));
        figures("stage_handover_to_answer" + suffix, spread(page));
        figures("stage_answer_to_completion" + suffix, spread(completion));
        figure("backlog_max_1khz" + suffix, static_cast<double>(backlog));
        figure("main_queue_items_busy_percent_1khz" + suffix,
            100.0 * static_cast<double>(mainQueue_.busyNs() - busyBefore)
                / static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()));
        // The stick's thread stands in for the device and the kernel, so its share is taken out.
        const double devicePercent
            = 100.0 * static_cast<double>(run.cpuNs) * 1e-9 / std::chrono::duration<double>(wall).count();
        figure(
            "app_cpu_percent_1khz" + suffix, percent(after.appTicks - before.appTicks, wall) - devicePercent);
        figure("device_thread_cpu_percent_1khz" + suffix, devicePercent);
        figure("web_cpu_percent_1khz" + suffix, percent(after.webTicks - before.webTicks, wall));
        figure("network_cpu_percent_1khz" + suffix, percent(after.networkTicks - before.networkTicks, wall));
        figure("app_threads_cpu_1khz" + suffix, threadShares(before.appThreads, after.appThreads, wall));
        figure("web_threads_cpu_1khz" + suffix, threadShares(before.webThreads, after.webThreads, wall));
        figure("web_processes" + suffix, static_cast<double>(web_.size()));
        figure("cpu_window_s" + suffix, std::chrono::duration<double>(wall).count());
    }

    // Real presses through XTEST; the ratio is taken against the 1 kHz run of the same suffix.
    void xtest(const std::string& suffix = "")
    {
        std::string why;
        std::unique_ptr<XTestKeyboard> keyboard = XTestKeyboard::open("z", why);
        if (!keyboard) {
            figure("xtest_latency" + suffix + "_p50_ms", "n/a (" + why + ")");
            return;
        }
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
        if (!GDK_IS_X11_SURFACE(surface)) {
            figure("xtest_latency" + suffix + "_p50_ms", std::string("n/a (not an X11 window)"));
            return;
        }
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        keyboard->focus(gdk_x11_surface_get_xid(surface));

        std::vector<double> latencies;
        std::size_t missed = 0;
        auto press = [&](bool measured) {
            answers_.trustedDown.reset();
            answers_.trustedUp.reset();
            const Clock::time_point sent = Clock::now();
            keyboard->send(true);
            const bool down = runUntil([&] { return answers_.trustedDown.has_value(); }, 2.0);
            keyboard->send(false);
            runUntil([&] { return answers_.trustedUp.has_value(); }, 2.0);
            if (!down) {
                ++missed;
                return false;
            }
            if (measured) latencies.push_back(ms(*answers_.trustedDown - sent));
            return true;
        };
        // The first press may go unseen while the focus settles.
        bool reached = false;
        for (int i = 0; i < 5 && !reached; ++i)
            reached = press(false);
        if (!reached) {
            figure(
                "xtest_latency" + suffix + "_p50_ms", std::string("n/a (the page saw no XTEST key press)"));
            return;
        }
        for (std::size_t i = 0; i < 20; ++i)
            press(false);
        missed = 0;
        for (std::size_t i = 0; i < options_.xtestPresses; ++i)
            press(true);
        const Spread spreadXTest = spread(latencies);
        figure("xtest_presses" + suffix, static_cast<double>(latencies.size()));
        figure("xtest_missed" + suffix, static_cast<double>(missed));
        figure("xtest_latency" + suffix + "_p50_ms", spreadXTest.p50);
        figure("xtest_latency" + suffix + "_p99_ms", spreadXTest.p99);
        figure("xtest_latency" + suffix + "_max_ms", spreadXTest.max);
        if (spreadXTest.p50 > 0) figure("ratio_to_xtest" + suffix, addedP50_[suffix] / spreadXTest.p50);
    }

    void ramp()
    {
        std::vector<RampStep> steps;
        std::optional<double> lastBounded;
        std::optional<double> firstUnbounded;
        auto run = [&](double rate) {
            RampStep step = rampStep(rate);
            steps.push_back(step);
            std::printf("ramp_%.0f_hz: achieved %.0f, main backlog max %lld, total backlog max %lld "
                        "(first third %lld, last third %lld), main queue %s, drained in %.0f ms, %s\n",
                rate, step.achieved, static_cast<long long>(step.mainBacklogMax),
                static_cast<long long>(step.totalBacklogMax), static_cast<long long>(step.firstThirdMax),
                static_cast<long long>(step.lastThirdMax), step.mainBounded ? "bounded" : "GROWING",
                step.drainMs, step.bounded ? "bounded" : "GROWING");
            std::fflush(stdout);
            return step;
        };
        for (double rate : {1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 32000.0, 64000.0}) {
            const RampStep step = run(rate);
            if (rate == 8000.0) {
                figure("backlog_max_8khz", static_cast<double>(step.mainBacklogMax));
                figure("backlog_bounded_8khz", step.mainBounded ? 1 : 0);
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
        figure("ramp_step_s", options_.rampStepSeconds);
    }

private:
    // Sends the presses at the rate and waits until every key-down has been answered.
    bool presses(std::size_t count, double rate)
    {
        const std::size_t target = answers_.road->answers() + count;
        stick_.start(rate, 2 * count);
        return runUntil(
            [&] { return stick_.done() && answers_.road->answers() >= target && mainQueue_.pending() == 0; },
            60.0 + static_cast<double>(count) / rate * 4);
    }

    std::int64_t totalBacklog() const
    {
        return mainQueue_.pending() + host_.queuedInbound(stickID_)
            + static_cast<std::int64_t>(answers_.road->outstanding());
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
        step.rate = rate;
        answers_.road->clear();
        mainQueue_.takeHighest();
        struct Sample {
            Clock::time_point at;
            std::int64_t total;
            std::int64_t main;
        };
        struct Sampler {
            Bench* bench;
            std::vector<Sample> samples;
        } sampling {this, {}};
        std::vector<Sample>& samples = sampling.samples;
        const std::uint64_t reports
            = static_cast<std::uint64_t>(rate * options_.rampStepSeconds) & ~std::uint64_t {1};
        stick_.start(rate, reports);
        const Clock::time_point began = Clock::now();
        const guint sampler = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Sampler*>(data);
                self->samples.push_back(
                    {Clock::now(), self->bench->totalBacklog(), self->bench->mainQueue_.pending()});
                return G_SOURCE_CONTINUE;
            },
            &sampling);
        runUntil([&] { return stick_.done(); }, options_.rampStepSeconds * 20 + 10);
        const Clock::time_point ended = Clock::now();
        g_source_remove(sampler);
        const Stick::Run run = stick_.join();
        step.achieved = run.achievedRate();
        step.mainBacklogMax = mainQueue_.takeHighest();

        const std::size_t downs = static_cast<std::size_t>(run.sent / 2);
        const Clock::time_point drainStart = Clock::now();
        step.drained = runUntil(
            [&] {
                return answers_.road->answers() >= downs && mainQueue_.pending() == 0
                    && answers_.road->outstanding() == 0;
            },
            60.0);
        step.drainMs = ms(Clock::now() - drainStart);

        const Clock::duration third = (ended - began) / 3;
        for (const Sample& sample : samples) {
            step.totalBacklogMax = std::max(step.totalBacklogMax, sample.total);
            if (sample.at < began + third) {
                step.firstThirdMax = std::max(step.firstThirdMax, sample.total);
                step.mainFirstThirdMax = std::max(step.mainFirstThirdMax, sample.main);
            }
            if (sample.at >= ended - third) {
                step.lastThirdMax = std::max(step.lastThirdMax, sample.total);
                step.mainLastThirdMax = std::max(step.mainLastThirdMax, sample.main);
            }
        }
        step.mainBounded = step.drained && grewLittle(step.mainFirstThirdMax, step.mainLastThirdMax);
        step.bounded = step.drained && step.achieved >= 0.9 * rate
            && grewLittle(step.firstThirdMax, step.lastThirdMax);
        return step;
    }

    Options options_;
    WebKitWebView* view_;
    GtkWindow* window_;
    Answers& answers_;
    CountingMainQueue& mainQueue_;
    SimulatedHost& host_;
    SimulatedHost::DeviceID stickID_;
    Stick stick_;
    std::vector<int> web_;
    std::vector<int> network_;
    std::map<std::string, double> addedP50_; // by run
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--quick") {
            options.presses = 1000;
            options.warmupPresses = 200;
            options.xtestPresses = 200;
            options.rampStepSeconds = 0.5;
            options.idleSeconds = 1.0;
        } else if (argument == "--presses" && i + 1 < argc) {
            options.presses = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: latency_bench [--quick] [--presses N]   (under xvfb-run -a)\n");
            return 2;
        }
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "latency_bench: no display; run it under xvfb-run -a\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Answers answers;
    answers.road = std::make_shared<KeyRoad>();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::latency", G_CALLBACK(onAnswer), &answers);
    webkit_user_content_manager_register_script_message_handler(content, "latency", nullptr);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, nullptr));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 900, 700);
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_present(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
        }),
        &loaded);
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer gone) {
            *static_cast<bool*>(gone) = true;
        }),
        &answers.webProcessGone);
    webkit_web_view_load_html(view, page, "http://localhost/");
    if (!runUntil([&] { return loaded || answers.webProcessGone; }, 60) || answers.webProcessGone) {
        std::fprintf(stderr, "latency_bench: the page did not load\n");
        return 1;
    }

    // The application's own parts, wired as at launch.
    GLibMainQueue glibQueue;
    CountingMainQueue mainQueue(glibQueue);
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setPage(
        std::make_shared<StampingEvaluator>(std::make_shared<WebViewScriptEvaluator>(view), answers.road));
    delegate->markReady();
    auto host = std::make_unique<SimulatedHost>();
    host->queue().start();
    const SimulatedHost::DeviceID stick = host->plug(SimulatedHost::arcadeStick());
    const std::weak_ptr<AppDelegate> weak = delegate;
    auto bridge = corvane::StickBridge::make([](const std::string& message) { Log::line(message); },
        [] { return true; },
        [emit = AppDelegate::emitHook(weak, mainQueue), road = answers.road](ArcadeKey key, bool down) {
            road->emitted(key, down);
            emit(key, down);
        },
        *host, mainQueue);
    bridge->onStatus = AppDelegate::statusObserver(weak, mainQueue);
    // The report observer as at launch; for one comparison run the benchmark holds each report back
    // and hands only the latest to the overlay once a frame, to show what coalescing would save.
    auto reports = std::make_shared<CoalescedReports>();
    bridge->onReport = [reports, observer = AppDelegate::reportObserver(weak)](
                           std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys) {
        if (!reports->coalesce) {
            observer(packets, b4, b5, keys);
            return;
        }
        reports->latest = {packets, b4, b5, keys};
        if (reports->flushPending) return;
        reports->flushPending = true;
        reports->observer = observer;
        g_timeout_add(
            reports->intervalMs,
            [](gpointer data) -> gboolean {
                auto* held = static_cast<CoalescedReports*>(data);
                held->flushPending = false;
                held->observer(held->latest.packets, held->latest.b4, held->latest.b5, held->latest.keys);
                return G_SOURCE_REMOVE;
            },
            reports.get());
    };
    bridge->start();
    // The status change to connected shows the overlay.
    if (!runUntil([&] { return delegate->hudVisible() && host->pendingReads(stick) > 0; }, 30)) {
        std::fprintf(stderr, "latency_bench: the stick was not claimed\n");
        return 1;
    }

    {
        Bench bench(options, view, window, answers, mainQueue, *host, stick);
        bench.idle("_idle_after_load");
        bench.settle();
        bench.latency();
        bench.xtest();
        // The same presses with the overlay hidden: what its per-report updates cost.
        delegate->toggleHUD();
        bench.latency("_overlay_hidden");
        delegate->toggleHUD();
        reports->coalesce = true;
        bench.latency("_overlay_once_a_frame");
        reports->coalesce = false;
        // The overlay hidden again while the page itself changes a line of text every frame, as a
        // game does, to set the drawing the overlay causes against drawing the page causes itself.
        delegate->toggleHUD();
        const char* animate
            = "window.__frames = 0; (function tick() { document.querySelector('h1').textContent = "
              "'frame ' + (++window.__frames); window.__animation = requestAnimationFrame(tick); })();";
        webkit_web_view_evaluate_javascript(view, animate, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        bench.latency("_page_animating");
        bench.xtest("_page_animating");
        const char* still = "cancelAnimationFrame(window.__animation);";
        webkit_web_view_evaluate_javascript(view, still, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        delegate->toggleHUD();
        runUntil([&] { return !reports->flushPending; }, 5);
        bench.ramp();
        bench.idle("_idle");
    }
    figure("web_process_gone", answers.webProcessGone ? 1 : 0);

    bridge.reset();
    host->queue().stop();
    runUntil([&] { return mainQueue.pending() == 0; }, 10);
    delegate.reset();
    gtk_window_destroy(window);
    g_object_unref(session);
    g_object_unref(content);
    host.reset();
    return 0;
}
