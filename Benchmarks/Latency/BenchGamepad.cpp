// The gamepad's road: the bridge's map made a gamepad's, and the page polling the pad.
#include "Bench.h"

#include <algorithm>

#include "Figure.h"
#include "Spread.h"

namespace kelvora::bench {

// Measures the gamepad with the same block routine as the key roads: an uncounted warm-up, then
// blocks added into one set of totals until the asked number of presses is reached. The pad's map
// is switched on only for this run, with a quiesce after each switch.
void Bench::runGamepad(const std::string& page, const Pace& pace)
{
    parts_.gamepadMap(true);
    quiesce();
    webkit_web_view_evaluate_javascript(
        parts_.view, "window.__startPadPoll()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    block(Road::gamepad, pace, options_.warmup, nullptr);
    Totals totals;
    for (std::size_t done = 0; done < options_.presses;) {
        // The last block takes the remainder: 250 presses in blocks of 100 run as 100, 100 and 50.
        const std::size_t count = std::min(options_.block, options_.presses - done);
        block(Road::gamepad, pace, count, &totals);
        done += count;
    }
    const Spread measured = Spread::of(totals.latencies);
    const std::string name = "gamepad_" + page + "_" + pace.name;
    figure(name + "_p50_ms", measured.p50);
    figure(name + "_p99_ms", measured.p99);
    figure(name + "_max_ms", measured.max);
    figure(name + "_answered", static_cast<double>(measured.count));
    missedFigure(name, totals, true);
    parts_.gamepadMap(false);
    quiesce();
}

} // namespace kelvora::bench
