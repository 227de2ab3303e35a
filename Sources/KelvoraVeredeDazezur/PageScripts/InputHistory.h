// The input history, as a fighting game's training mode shows it: what the page got (after the key map
// and its opposites rule), a row for each change, newest first, each with its direction in numpad
// notation, the buttons held, the frames (at 60 a second) it was held and its press's latency; under
// them the stick's report rate and the press latency's p50 and p99 since the page loaded.
// A plain value, fed times on one clock (CLOCK_MONOTONIC, microseconds).
#pragma once

#include "PressLatencies.h"
#include "ReportRate.h"

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/KeyMap.h>
#include <CorvaneCore/KeySet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelvora {

class InputHistory {
public:
    using Micros = std::int64_t;
    static constexpr std::size_t rowsKept = 20;
    static constexpr int framesPerSecond = 60;
    static constexpr int mostFrames = 999; // a row held longer shows this many

    struct Row {
        Micros start = 0; // when the report that began it arrived
        corvane::KeySet keys; // every key down in the page
        bool pressed = false; // a key went down with it
        std::optional<Micros> latency; // of its presses, the one that reached the page last
    };

    // Which of the page's keys are directions: the key map's keys of Up, Down, Left and Right.
    void useKeyMap(const corvane::KeyMap& map);

    // A key event the page got, and when its report arrived: the events of one report make one row.
    void key(corvane::ArcadeKey key, bool down, Micros arrival);
    // A report arrived (for the rate, and the newest row's frames).
    void report(Micros arrival);
    // A press of the report that arrived at `arrival` was fired in the page at `dispatched`.
    void dispatched(Micros arrival, Micros dispatched);
    // A new document: its latencies count from now on; the rows stay, as the stick did not change.
    void pageLoaded() { latencies_.clear(); }

    const std::deque<Row>& rows() const { return rows_; } // newest first
    // The numpad digit of a row's keys: 5 neutral, 8 up, 6 right, 3 down-right...; both of a pair
    // held (under the "both" rule) is neither.
    int direction(const corvane::KeySet& keys) const;
    // The frames a row was held: to the next row's start, or for the newest to `now`.
    static int frames(Micros start, Micros end);

    // The rows' text, one a line, and the figures' lines, as of `now`.
    std::string rowsText(Micros now) const;
    std::string figuresText(Micros now);

    static const char* arrow(int direction);

private:
    std::string rowText(const Row& row, Micros end) const;

    std::optional<corvane::ArcadeKey> up_, down_, left_, right_;
    corvane::KeySet held_;
    std::deque<Row> rows_;
    Micros latest_ = 0; // the latest time seen
    ReportRate rate_;
    PressLatencies latencies_;
};

} // namespace kelvora
