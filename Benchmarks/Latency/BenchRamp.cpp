// The report rate ramped up on the keypath road until the backlog no longer holds.
#include "Bench.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "Figure.h"

namespace kelvora::bench {

// Raises the report rate step by step, then narrows down the highest rate at which the backlog
// stays bounded. Each step sends for a set time while a main-loop timer samples the backlog, then
// waits for the rest to drain and compares the start of the run with its end. A step that does not
// drain ends the search, since its leftovers would weigh on the next one.
void Bench::ramp(const std::string& where)
{
    parts_.viaChannel->store(true);
    // Taps at rates no page draws at: measured without min-hold, as the stress pace is.
    auto delivery = parts_.delivery;
    onPageQueue([&](AppDelegate&) { delivery->setMinHold(corvane::MinHold::off); });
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
        // Keeps the rate really achieved, and only until the first failure: a faster step that
        // happens to hold later does not count.
        if (step.bounded && !firstUnbounded) lastBounded = step.achieved;
        if (!step.bounded && !firstUnbounded) firstUnbounded = rate;
        if (!step.drained) break;
        // Even after an earlier failure the ramp goes on to 8000, because two figures are printed
        // from that step.
        if (firstUnbounded && rate >= 8000.0) break;
    }
    // Two halvings between the last rate that held and the first that did not.
    if (firstUnbounded) {
        double low = lastBounded.value_or(0);
        double high = *firstUnbounded;
        // With 8000 held and 16000 failed, 12000 is tried, then 14000 if it held or 10000 if not.
        // When no rate held there is no lower end, and the result stays 0.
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

// Adds queue items, reports and unanswered presses, so it shows growth rather than a number of
// presses.
std::int64_t Bench::totalBacklog() const
{
    return parts_.pageQueue->pending() + parts_.host->queuedInbound(parts_.stick)
        + static_cast<std::int64_t>(parts_.answers->bridge.outstanding());
}

// Allows a quarter more plus 64: a first third of 100 may grow to 189, and one of 0 to 64.
bool Bench::grewLittle(std::int64_t firstThird, std::int64_t lastThird)
{
    return lastThird <= firstThird + firstThird / 4 + 64;
}

Bench::RampStep Bench::rampStep(double rate)
{
    RampStep step;
    // Forgets the peak of earlier work, so the maximum read later belongs to this step.
    parts_.pageQueue->takeHighest();
    struct Sample {
        Clock::time_point at;
        std::int64_t total;
    };
    struct Sampler {
        const Bench* bench;
        std::vector<Sample> samples;
    } sampling {this, {}};
    // Clearing the lowest bit makes the count even, so the run ends with a release and no key
    // stays down: 1001 becomes 1000.
    const std::uint64_t reports
        = static_cast<std::uint64_t>(rate * options_.rampStepSeconds) & ~std::uint64_t {1};
    pacer_.start(rate, reports, [this](std::uint64_t i) {
        parts_.host->sendReport(parts_.stick, i % 2 == 0 ? pressed_[(i / 2) % pressed_.size()] : released_);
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
    // The timer writes into the local `sampling`, so it has to be gone before this method returns.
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
            // A quiet second also counts as drained; the presses left over are then counted as
            // dropped, which keeps the step from being bounded.
            return Clock::now() - lastSeen > std::chrono::seconds(1);
        },
        60.0);
    step.drainMs = std::chrono::duration<double, std::milli>(Clock::now() - drainStart).count();
    quiesce();
    step.dropped = keys.dropOutstanding() + keys.takePassedOver();
    // The times are not used here, but left in place they would mix into a later measurement on
    // the bridge.
    parts_.answers->bridge.takeLatencies();

    // In a run of 3 s the first and last second are compared; samples between them count only for
    // the overall maximum.
    const Clock::duration third = (ended - began) / 3;
    for (const Sample& sample : sampling.samples) {
        step.totalBacklogMax = std::max(step.totalBacklogMax, sample.total);
        if (sample.at < began + third) step.firstThirdMax = std::max(step.firstThirdMax, sample.total);
        if (sample.at >= ended - third) step.lastThirdMax = std::max(step.lastThirdMax, sample.total);
    }
    // A pacer that falls short fails the step as well: 8000 asked needs at least 7200 achieved.
    step.bounded = step.drained && step.dropped == 0 && step.achieved >= 0.9 * rate
        && grewLittle(step.firstThirdMax, step.lastThirdMax);
    return step;
}

} // namespace kelvora::bench
