// The CPU figures' measurements: the web process settling after a load, and CPU at rest.
#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "CpuSample.h"

namespace kelvora::bench {

// Measures CPU load as the difference between two tick samples over the wall time that really
// passed between them. One part waits for the web processes to level off after a load, the other
// takes the resting load together with the page's frame rate and time per frame. The page's
// counters come back from an asynchronous script evaluation, which is waited for before the result
// is used.
double Bench::settle()
{
    const Clock::time_point began = Clock::now();
    std::optional<double> previous;
    while (std::chrono::duration<double>(Clock::now() - began).count() < options_.settleSeconds) {
        const CpuSample before = sampleCpu(web_);
        pause(1.0);
        const CpuSample after = sampleCpu(web_);
        const double now = percent(after.webTicks - before.webTicks, after.at - before.at);
        // Two readings in a row are level when they differ by at most 5 points or 15% of the
        // earlier one, whichever is larger: the limit is 5 after a reading of 20, but 9 after 60.
        if (previous && std::abs(now - *previous) <= std::max(5.0, 0.15 * *previous)) break;
        previous = now;
    }
    return std::chrono::duration<double>(Clock::now() - began).count();
}

Bench::Load Bench::idle()
{
    const char* frames = "window.__latencyFrames || 0";
    const char* frameMicros = "window.__latencyFrameMicros || 0";
    const double framesBefore = pageNumber(frames);
    const double microsBefore = pageNumber(frameMicros);
    // The page counters are read before the first sample and after the second, so their script
    // evaluations stay out of the CPU shares.
    const CpuSample before = sampleCpu(web_);
    pause(options_.idleSeconds);
    const CpuSample after = sampleCpu(web_);
    const double framesAfter = pageNumber(frames);
    const double microsAfter = pageNumber(frameMicros);
    const double drawn = framesAfter - framesBefore;
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    // A counter below zero was not read, and its figure becomes 0. 120 frames that took 240000
    // microseconds give 2 ms a frame.
    return {percent(after.appTicks - before.appTicks, after.at - before.at),
        percent(after.webTicks - before.webTicks, after.at - before.at),
        framesBefore >= 0 && framesAfter >= 0 && seconds > 0 ? drawn / seconds : 0,
        drawn > 0 && microsBefore >= 0 && microsAfter >= 0 ? (microsAfter - microsBefore) / drawn / 1000.0
                                                           : 0};
}

double Bench::pageNumber(const char* script)
{
    struct Asked {
        bool done = false;
        double frames = -1;
    } asked;
    webkit_web_view_evaluate_javascript(
        parts_.view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* into = static_cast<Asked*>(data);
            if (JSCValue* value
                = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                if (jsc_value_is_number(value)) into->frames = jsc_value_to_double(value);
                g_object_unref(value);
            }
            into->done = true;
        },
        &asked);
    runUntil([&] { return asked.done; }, 10);
    return asked.frames;
}

} // namespace kelvora::bench
