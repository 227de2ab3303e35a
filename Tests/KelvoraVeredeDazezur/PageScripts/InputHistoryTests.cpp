// The input history: its rows from the page's key events and their reports' arrivals, numpad
// notation, frame counts, the report rate and the press latency's percentiles.
#include <KelvoraVeredeDazezur/PageScripts/InputHistory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::KeySet;
using corvane::StickControl;
using kelvora::InputHistory;
using kelvora::PressLatencies;
using kelvora::ReportRate;

namespace {

constexpr InputHistory::Micros ms = 1000;

InputHistory standardHistory()
{
    InputHistory history;
    history.useKeyMap(KeyMap::standard());
    return history;
}

} // namespace

TEST(InputHistory, DirectionsAreInNumpadNotation)
{
    const InputHistory history = standardHistory();
    struct Case {
        KeySet keys;
        int digit;
        const char* arrow;
    };
    using K = ArcadeKey;
    const Case cases[] = {
        {{}, 5, "\u2022"},
        {{K::space, K::z}, 5, "\u2022"},
        {{K::arrowUp}, 8, "\u2191"},
        {{K::arrowDown}, 2, "\u2193"},
        {{K::arrowLeft}, 4, "\u2190"},
        {{K::arrowRight}, 6, "\u2192"},
        {{K::arrowDown, K::arrowLeft}, 1, "\u2199"},
        {{K::arrowDown, K::arrowRight}, 3, "\u2198"},
        {{K::arrowUp, K::arrowLeft}, 7, "\u2196"},
        {{K::arrowUp, K::arrowRight, K::x}, 9, "\u2197"},
        {{K::arrowLeft, K::arrowRight}, 5, "\u2022"}, // both of a pair (the "both" rule) is neither
        {{K::arrowLeft, K::arrowRight, K::arrowDown}, 2, "\u2193"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(history.direction(c.keys), c.digit);
        EXPECT_STREQ(InputHistory::arrow(c.digit), c.arrow);
    }
    // Under a map of its own, the map's direction keys are the directions, and the arrows are buttons.
    KeyMap wasd;
    wasd.assign(StickControl::up, K::w);
    wasd.assign(StickControl::left, K::a);
    wasd.assign(StickControl::down, K::s);
    wasd.assign(StickControl::right, K::d);
    InputHistory mapped;
    mapped.useKeyMap(wasd);
    EXPECT_EQ(mapped.direction({K::w, K::d}), 9);
    EXPECT_EQ(mapped.direction({K::arrowUp}), 5);
}

TEST(InputHistory, FramesAreCountedAtSixtyASecond)
{
    struct Case {
        InputHistory::Micros held;
        int frames;
    };
    const Case cases[] = {
        {0, 1}, {8 * ms, 1}, {16'667, 1}, {25 * ms, 2}, {100 * ms, 6}, {1000 * ms, 60}, {100'000 * ms, 999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        EXPECT_EQ(InputHistory::frames(5'000 * ms, 5'000 * ms + c.held), c.frames);
    }
}

// A quarter-circle forward and a punch, as a replay plays it: each report's events make one row,
// newest first, held until the next; the newest is held until now.
TEST(InputHistory, RowsFollowTheReportsThatChangedWhatThePageGot)
{
    InputHistory history = standardHistory();
    const InputHistory::Micros start = 7'000 * ms;
    struct Event {
        InputHistory::Micros at;
        ArcadeKey key;
        bool down;
    };
    const Event events[] = {
        {0, ArcadeKey::arrowDown, true},
        {100 * ms, ArcadeKey::arrowRight, true},
        {150 * ms, ArcadeKey::arrowDown, false},
        {150 * ms, ArcadeKey::x, true},
        {250 * ms, ArcadeKey::arrowRight, false},
        {250 * ms, ArcadeKey::x, false},
    };
    for (const Event& event : events)
        history.key(event.key, event.down, start + event.at);
    history.dispatched(start + 150 * ms, start + 151'250);
    history.dispatched(start, start + 2'500);
    EXPECT_EQ(history.rowsText(start + 750 * ms),
        "5 \u2022                       30f\n"
        "6 \u2192  x                     6f    1.25 ms\n"
        "3 \u2198                        3f       - ms\n"
        "2 \u2193                        6f    2.50 ms");
    ASSERT_EQ(history.rows().size(), 4u);
    EXPECT_EQ(history.rows()[1].keys, (KeySet {ArcadeKey::arrowRight, ArcadeKey::x}));
}

TEST(InputHistory, KeepsTheLastTwentyRows)
{
    InputHistory history = standardHistory();
    for (int press = 0; press < 30; ++press)
        history.key(ArcadeKey::z, press % 2 == 0, press * 50 * ms);
    ASSERT_EQ(history.rows().size(), InputHistory::rowsKept);
    EXPECT_EQ(history.rows().front().start, 29 * 50 * ms);
    EXPECT_EQ(history.rows().back().start, 10 * 50 * ms);
    EXPECT_EQ(standardHistory().rowsText(0), "(no input yet)");
}

// A press whose two keys reach the page one after the other shows the later; every press counts in
// the percentiles, which start again with each document.
TEST(InputHistory, LatenciesGoToTheirRowsAndThePercentiles)
{
    InputHistory history = standardHistory();
    history.key(ArcadeKey::z, true, 1'000 * ms);
    history.key(ArcadeKey::x, true, 1'000 * ms);
    history.dispatched(1'000 * ms, 1'000 * ms + 900);
    history.dispatched(1'000 * ms, 1'000 * ms + 1'400);
    history.dispatched(1'000 * ms, 999 * ms); // not of this clock: ignored
    ASSERT_EQ(history.rows().size(), 1u);
    EXPECT_EQ(history.rows().front().latency, 1'400);
    for (int report = 0; report < 500; ++report)
        history.report(1'000 * ms + report * 2 * ms);
    EXPECT_EQ(history.figuresText(1'999 * ms),
        "report rate 500 Hz\npress latency p50 0.90 ms  p99 1.40 ms  (2 presses)");
    history.pageLoaded();
    EXPECT_EQ(
        history.figuresText(3'500 * ms), "report rate 0 Hz\npress latency p50 - ms  p99 - ms  (0 presses)");
}

TEST(PressLatencies, PercentilesAreByNearestRankInTenMicrosecondSteps)
{
    PressLatencies latencies;
    EXPECT_FALSE(latencies.percentile(50));
    for (PressLatencies::Micros value = 1; value <= 100; ++value)
        latencies.add(value * 100); // 0.1 ms to 10 ms
    EXPECT_EQ(latencies.percentile(50), 5'000);
    EXPECT_EQ(latencies.percentile(99), 9'900);
    EXPECT_EQ(latencies.percentile(100), 10'000);
    EXPECT_EQ(latencies.percentile(0), 100);
    latencies.add(5);
    latencies.add(PressLatencies::ceiling * 3);
    EXPECT_EQ(latencies.count(), 102u);
    EXPECT_EQ(latencies.percentile(0), 10); // 5 µs counts in the first step
    EXPECT_EQ(latencies.percentile(100), PressLatencies::ceiling);
}

TEST(ReportRate, CountsTheReportsOfTheLastSecond)
{
    ReportRate rate;
    EXPECT_EQ(rate.hertz(0), 0u);
    for (int report = 1; report <= 2000; ++report)
        rate.add(report * 1'000); // a report a millisecond for two seconds
    EXPECT_EQ(rate.hertz(2'000'000), 1000u);
    EXPECT_EQ(rate.hertz(2'500'000), 500u);
    EXPECT_EQ(rate.hertz(3'000'000), 0u);
}
