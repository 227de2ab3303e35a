// The key roads: blocks of presses on each road, their figures, and the key path's road for a press
// that finds the page without user activation.
#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "CpuSample.h"
#include "Figure.h"
#include "Spread.h"

namespace kelvora::bench {

// Sends key presses in paced blocks over several roads and turns the one-way times into printed
// figures. A block sets the switches for its road, lets the pacer send, waits for the answers and
// then empties the road's KeyRoad objects into the totals. Those objects outlive a block, so
// whatever is not taken would be counted in the next one. The grant measurement works without the
// pacer, one press at a time. Figures are printed only after the presses they cover are done.
void Bench::run(const std::string& page, const Pace& pace, const Load& idle, bool evaluationReaches)
{
    const std::string suffix = page + "_" + pace.name;
    const auto hold = pace.holdForFrame ? corvane::MinHold::frame : corvane::MinHold::off;
    auto delivery = parts_.delivery;
    // Set ahead of the warm-up, so that warm-up and measured blocks run under the same hold.
    onPageQueue([&](AppDelegate&) { delivery->setMinHold(hold); });
    std::vector<Road> order {Road::keypath, Road::xtest};
    if (evaluationReaches) order.push_back(Road::evaluation);
    for (Road road : order)
        block(road, pace, options_.warmup, nullptr);
    std::map<Road, Totals> totals;
    std::map<Road, std::size_t> done;
    bool more = true;
    // The roads take turns a block at a time, so a slow change in the machine's load is spread
    // over them instead of falling on one.
    while (more) {
        more = false;
        for (Road road : order) {
            if (road == Road::xtest && !keyboard_) continue;
            if (done[road] >= options_.presses) continue;
            const std::size_t count = std::min(options_.block, options_.presses - done[road]);
            block(road, pace, count, &totals[road]);
            done[road] += count;
            // One road with presses left is enough for another round; roads that are done are
            // passed by.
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
        spreads[road] = Spread::of(total.latencies);
        figure(name + "_p50_ms", spreads[road].p50);
        figure(name + "_p99_ms", spreads[road].p99);
        figure(name + "_max_ms", spreads[road].max);
        figure(name + "_answered", static_cast<double>(spreads[road].count));
        // Misses on the XTEST road are printed but not added to missedAny_, since its blocks may
        // be cut short by the cap.
        missedFigure(name, total, road != Road::xtest);
        if (road == Road::xtest) figure(name + "_capped_blocks", static_cast<double>(total.capped));
        // The total holds the sum of the blocks' achieved rates, so this is their mean.
        if (road != Road::xtest) figure(name + "_report_rate_hz", total.rate / total.blocks);
    }
    // Keeps a zero out of the divisor. A ratio below 1 means the keypath was faster: 2 ms against
    // 4 ms gives 0.5.
    if (keyboard_ && spreads[Road::xtest].p50 > 0 && spreads[Road::xtest].p99 > 0) {
        figure("ratio_" + suffix + "_p50", spreads[Road::keypath].p50 / spreads[Road::xtest].p50);
        figure("ratio_" + suffix + "_p99", spreads[Road::keypath].p99 / spreads[Road::xtest].p99);
    }
    // From the report's hand-over to the bridge, against XTEST from its send: to the handler and to the
    // next animation frame; the extension's read of the channel on the way.
    if (keyboard_) {
        // The XTEST road's main times already run to the handler, so they are copied into a Part
        // and go through the same output as the other parts.
        Part xtestHandler;
        xtestHandler.latencies = totals[Road::xtest].latencies;
        xtestHandler.missed = totals[Road::xtest].missed;
        xtestHandler.unmatched = totals[Road::xtest].unmatched;
        partFigures("xtest_handler", suffix, xtestHandler, nullptr);
        partFigures("xtest_frame", suffix, totals[Road::xtest].parts["xtest_frame"], nullptr);
        partFigures("usb_handler", suffix, totals[Road::keypath].parts["usb_handler"], &xtestHandler);
        partFigures("usb_frame", suffix, totals[Road::keypath].parts["usb_frame"],
            &totals[Road::xtest].parts["xtest_frame"]);
    }
    partFigures("usb_emit", suffix, totals[Road::keypath].parts["usb_emit"], nullptr);
    partFigures("usb_read", suffix, totals[Road::keypath].parts["usb_read"], nullptr);
    const Totals& keypath = totals[Road::keypath];
    const Clock::duration wall = keypath.wall;
    const double seconds = std::chrono::duration<double>(wall).count();
    // The pacer's thread plays the device but runs in this process, so its share is worked out
    // here and taken off the application's: 50,000,000 ns over 10 s is 0.5%. The idle load comes
    // off as well, and noise can bring the result below zero.
    const double device = seconds > 0 ? 100.0 * static_cast<double>(keypath.pacerNs) * 1e-9 / seconds : 0;
    figure("app_cpu_added_" + suffix + "_percent", percent(keypath.appTicks, wall) - device - idle.app);
    figure("web_cpu_added_" + suffix + "_percent", percent(keypath.webTicks, wall) - idle.web);
}

// Alternates two kinds of press, so both meet the same conditions: even ones follow a completed
// script evaluation and go to `held`, odd ones have none before them and go to `found`. A count of
// 100 sends 200 presses, 100 of each kind.
void Bench::runGrant(const std::string& page, std::size_t count)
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
                [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &evaluated);
            // The press must not leave before the evaluation has finished, or it would not be the
            // case being measured.
            runUntil([&] { return evaluated; }, 10);
        }
        // The press counts once the bridge has sent it (on its own queue), and is answered then.
        const std::size_t before = keys.sentCount();
        parts_.host->sendReport(parts_.stick, pressed_[i % pressed_.size()]);
        // Nothing is outstanding before the bridge sends either, so without the sent count the
        // wait would end at once.
        runUntil([&] { return keys.sentCount() > before && keys.outstanding() == 0; }, 10);
        parts_.host->sendReport(parts_.stick, released_);
        pause(0.03);
        quiesce();
        Totals& into = withoutActivation ? held : found;
        // Taken after each press, while it is still known which kind it was. A press that timed
        // out is dropped here and counts as missed.
        into.missed += keys.dropOutstanding() + keys.takePassedOver();
        into.unmatched += keys.takeUnmatched();
        const std::vector<double> late = keys.takeLate();
        into.late.insert(into.late.end(), late.begin(), late.end());
        std::vector<double> latencies = keys.takeLatencies();
        into.latencies.insert(into.latencies.end(), latencies.begin(), latencies.end());
    }
    for (const auto& [name, totals] : {std::pair<const char*, Totals&> {"keypath_grant_", held},
             std::pair<const char*, Totals&> {"keypath_active_", found}}) {
        const Spread measured = Spread::of(totals.latencies);
        figure(name + page + "_p50_ms", measured.p50);
        figure(name + page + "_p99_ms", measured.p99);
        missedFigure(name + page, totals, true);
    }
}

// The names are the keys under which block() stores the parts and run() looks them up. The lookup
// creates an empty part for an unknown name, so a name changed in one place only would print
// figures without data instead of failing.
std::vector<std::pair<std::string, KeyRoad*>> Bench::partRoads(Road road) const
{
    Answers& answers = *parts_.answers;
    if (road == Road::xtest) return {{"xtest_frame", &answers.xtestFrame}};
    if (road == Road::keypath)
        return {{"usb_emit", &answers.usbEmit}, {"usb_handler", &answers.usbHandler},
            {"usb_read", &answers.usbRead}, {"usb_frame", &answers.usbFrame}};
    if (road == Road::evaluation) return {{"evaluation_frame", &answers.evaluationFrame}};
    return {};
}

// Prints one stage of a road, with missed and unmatched answers as a single sum. With a reference
// part it also prints the ratio of the two medians and of the two p99 values.
void Bench::partFigures(
    const std::string& name, const std::string& suffix, const Part& part, const Part* xtest)
{
    const Spread measured = Spread::of(part.latencies);
    figure(name + "_" + suffix + "_p50_ms", measured.p50);
    figure(name + "_" + suffix + "_p99_ms", measured.p99);
    figure(name + "_" + suffix + "_answered", static_cast<double>(measured.count));
    figure(name + "_" + suffix + "_missed", static_cast<double>(part.missed + part.unmatched));
    if (!xtest) return;
    const Spread reference = Spread::of(xtest->latencies);
    // "usb_handler" over "xtest_handler": "ratio_handler_<page>_<pace>_p50", beside
    // "ratio_<page>_<pace>_p50".
    const std::string ratio = "ratio_" + name.substr(name.find('_') + 1) + "_" + suffix;
    // A zero reference leaves the ratio's line out.
    if (reference.p50 > 0) figure(ratio + "_p50", measured.p50 / reference.p50);
    if (reference.p99 > 0) figure(ratio + "_p99", measured.p99 / reference.p99);
}

// Runs `count` presses on one road and waits until they are answered or the cap is reached. A null
// `totals` makes it a warm-up: the results are still taken out of the KeyRoad objects, then thrown
// away, so they cannot leak into the first measured block. The road's switches and the starting
// samples have to be in place before the pacer starts, because it begins sending at once.
void Bench::block(Road road, const Pace& pace, std::size_t count, Totals* totals)
{
    if (road == Road::xtest && !keyboard_) return;
    // Keypath and evaluation share the bridge's KeyRoad, so they can be told apart only by running
    // in separate blocks.
    KeyRoad& keys = road == Road::xtest ? parts_.answers->xtest
        : road == Road::gamepad         ? parts_.answers->gamepad
                                        : parts_.answers->bridge;
    parts_.viaChannel->store(road == Road::keypath || road == Road::gamepad);
    const std::vector<std::pair<std::string, KeyRoad*>> stamps = partRoads(road);
    parts_.answers->handOver = road == Road::keypath;
    parts_.answers->evaluated = road == Road::evaluation;
    // A press is two reports, down and up: 100 presses at 1000 reports a second take 0.2 s.
    const double seconds = static_cast<double>(2 * count) / pace.reportRate;
    // The sent count is never reset, so the block's own sends are the difference from here.
    const std::size_t sentBefore = keys.sentCount();
    const CpuSample before = sampleCpu(web_);
    if (road == Road::xtest) {
        pacer_.start(pace.reportRate, 2 * count, [this, &keys](std::uint64_t i) {
            // Reports 6 and 7 are the down and up of press 3; dividing by two keeps both on the
            // same key.
            const std::size_t key = (i / 2) % xtestKeys_.size();
            const bool down = i % 2 == 0;
            if (down) {
                // One stamp serves both roads, so handler and frame times start from the same
                // moment. It is recorded before the send, as an answer can only be matched to a
                // press already waiting.
                const std::int64_t at = g_get_monotonic_time();
                keys.sent(xtestKeys_[key], at);
                parts_.answers->xtestFrame.sent(xtestKeys_[key], at);
            }
            keyboard_->send(key, down);
        });
    } else {
        pacer_.start(pace.reportRate, 2 * count, [this, road](std::uint64_t i) {
            const std::size_t key = (i / 2) % pressed_.size();
            if (road == Road::keypath && i % 2 == 0) {
                // The report is handed to the bridge here, as a read's completion on the USB side.
                const std::int64_t at = g_get_monotonic_time();
                // The four stages share one start time and can be compared directly. Releases are
                // not stamped, as only key-downs are timed.
                for (KeyRoad* stamped : {&parts_.answers->usbEmit, &parts_.answers->usbHandler,
                         &parts_.answers->usbRead, &parts_.answers->usbFrame})
                    stamped->sent(reportKeys_[key], at);
            }
            if (road == Road::evaluation && i % 2 == 0)
                parts_.answers->evaluationFrame.sent(reportKeys_[key], g_get_monotonic_time());
            parts_.host->sendReport(parts_.stick, i % 2 == 0 ? pressed_[key] : released_);
        });
    }
    // XTEST presses the X server or the toolkit fell behind on are given up after a while rather
    // than waited for without end.
    const double cap = seconds + (road == Road::xtest ? 2.0 : 10.0);
    // Done when every key-down of the block has left (the bridge sends on its own queue, behind
    // reports that may still wait in the host) and has been answered.
    const bool complete = runUntil(
        [&] {
            // Nothing outstanding is also true before the first press has left, hence the count.
            // The stages are answered separately from the main road, so each must be empty too.
            return pacer_.done() && keys.sentCount() - sentBefore >= count && keys.outstanding() == 0
                && parts_.pageQueue->pending() == 0 && parts_.mainQueue->pending() == 0
                && std::all_of(stamps.begin(), stamps.end(),
                    [](const auto& stamp) { return stamp.second->outstanding() == 0; });
        },
        cap);
    const Pacer::Run run = pacer_.join();
    // Sampled ahead of the quiesce, so the CPU figures cover the sending and the wait for answers
    // but not the settling afterwards.
    const CpuSample after = sampleCpu(web_);
    quiesce();
    // Missed joins presses still waiting with those a later answer overtook: 3 waiting and 2
    // passed over make 5.
    const std::size_t dropped = keys.dropOutstanding() + keys.takePassedOver();
    const std::size_t unmatched = keys.takeUnmatched();
    const std::vector<double> late = keys.takeLate();
    std::vector<double> latencies = keys.takeLatencies();
    for (const auto& [name, stamped] : stamps) {
        Part taken;
        taken.missed = stamped->dropOutstanding() + stamped->takePassedOver();
        taken.unmatched = stamped->takeUnmatched();
        taken.latencies = stamped->takeLatencies();
        // Late answers are reported for the main road only; those of a stage are cleared here.
        stamped->takeLate();
        // Stands after the takes, so that a warm-up empties the stages as well.
        if (!totals) continue;
        Part& part = totals->parts[name];
        part.missed += taken.missed;
        part.unmatched += taken.unmatched;
        part.latencies.insert(part.latencies.end(), taken.latencies.begin(), taken.latencies.end());
    }
    parts_.answers->handOver = false;
    parts_.answers->evaluated = false;
    if (!totals) return;
    totals->unmatched += unmatched;
    totals->late.insert(totals->late.end(), late.begin(), late.end());
    totals->latencies.insert(totals->latencies.end(), latencies.begin(), latencies.end());
    totals->missed += dropped;
    // Counts the blocks whose wait ended at the cap rather than with the last answer.
    totals->capped += complete ? 0 : 1;
    totals->rate += run.achievedRate();
    totals->blocks += 1;
    totals->appTicks += after.appTicks - before.appTicks;
    totals->webTicks += after.webTicks - before.webTicks;
    totals->wall += after.at - before.at;
    totals->pacerNs += run.cpuNs;
}

// A press that was answered late stays in the missed count too, so the late figure is not to be
// added to it. With `mustAnswerAll`, a miss or an unmatched answer also puts the name and both
// counts into missedAny_.
void Bench::missedFigure(const std::string& name, const Totals& totals, bool mustAnswerAll)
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

} // namespace kelvora::bench
