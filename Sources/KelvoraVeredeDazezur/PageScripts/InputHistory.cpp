// The input history's rows and texts.
#include "InputHistory.h"

#include <algorithm>
#include <cstdio>

namespace kelvora {

void InputHistory::useKeyMap(const corvane::KeyMap& map)
{
    using C = corvane::StickControl;
    up_ = map.key(C::up);
    down_ = map.key(C::down);
    left_ = map.key(C::left);
    right_ = map.key(C::right);
}

// Later reports are compared only with the newest row, so the events of one report must come one
// after another; each row holds the whole held set, not just the change.
void InputHistory::key(corvane::ArcadeKey key, bool down, Micros arrival)
{
    if (down)
        held_.insert(key);
    else
        held_.erase(key);
    latest_ = std::max(latest_, arrival);
    if (!rows_.empty() && rows_.front().start == arrival) {
        rows_.front().keys = held_;
        // Once set, this stays set: a release in the same report as a press leaves the row a press
        // row.
        rows_.front().pressed = rows_.front().pressed || down;
        return;
    }
    rows_.push_front(Row {arrival, held_, down, std::nullopt});
    if (rows_.size() > rowsKept) rows_.pop_back();
}

void InputHistory::report(Micros arrival)
{
    rate_.add(arrival);
    latest_ = std::max(latest_, arrival);
}

// Each accepted latency enters the percentiles, even when its row has already been dropped past
// rowsKept; a row keeps the largest of its presses.
void InputHistory::dispatched(Micros arrival, Micros dispatched)
{
    const Micros latency = dispatched - arrival;
    if (latency < 0) return; // not of this clock
    latencies_.add(latency);
    for (Row& row : rows_) {
        if (row.start != arrival) continue;
        row.latency = std::max(row.latency.value_or(0), latency);
        return;
    }
}

int InputHistory::direction(const corvane::KeySet& keys) const
{
    const auto has
        = [&keys](const std::optional<corvane::ArcadeKey>& key) { return key && keys.contains(*key); };
    const int x = (has(right_) ? 1 : 0) - (has(left_) ? 1 : 0);
    const int y = (has(up_) ? 1 : 0) - (has(down_) ? 1 : 0);
    // Opposites cancel to 0 on their axis. Right and down held give x = 1, y = -1, so 5 + 1 - 3 =
    // 3.
    return 5 + x + 3 * y;
}

int InputHistory::frames(Micros start, Micros end)
{
    const Micros held = std::max<Micros>(end - start, 0);
    // Adding half the divisor rounds to the nearest frame: 25,000 us gives (1,500,000 + 500,000) /
    // 1,000,000 = 2.
    const Micros counted = (held * framesPerSecond + 500'000) / 1'000'000;
    // Even a row replaced at once shows one frame.
    return static_cast<int>(std::clamp<Micros>(counted, 1, mostFrames));
}

const char* InputHistory::arrow(int direction)
{
    static const char* const arrows[]
        = {"\u2199", "\u2193", "\u2198", "\u2190", "\u2022", "\u2192", "\u2196", "\u2191", "\u2197"};
    return arrows[std::clamp(direction, 1, 9) - 1];
}

std::string InputHistory::rowText(const Row& row, Micros end) const
{
    const int digit = direction(row.keys);
    std::string buttons;
    for (corvane::ArcadeKey key : row.keys) {
        if (key == up_ || key == down_ || key == left_ || key == right_) continue;
        if (!buttons.empty()) buttons += ' ';
        buttons += key.name();
    }
    // Pads short lists so the frame counts line up; a longer list is kept whole and pushes its
    // tail right.
    if (buttons.size() < 18) buttons.resize(18, ' ');
    char tail[48];
    // A row of releases alone has no latency column; a press not yet reported as dispatched shows
    // a dash.
    if (!row.pressed)
        std::snprintf(tail, sizeof tail, "%4df", frames(row.start, end));
    else if (row.latency)
        std::snprintf(tail, sizeof tail, "%4df  %6.2f ms", frames(row.start, end),
            static_cast<double>(*row.latency) / 1000.0);
    else
        std::snprintf(tail, sizeof tail, "%4df       - ms", frames(row.start, end));
    return std::to_string(digit) + " " + arrow(digit) + "  " + buttons + " " + tail;
}

std::string InputHistory::rowsText(Micros now) const
{
    if (rows_.empty()) return "(no input yet)";
    std::string text;
    // A report may carry a later time than the caller's now, so the newest row runs to whichever
    // is later.
    Micros end = std::max(now, latest_);
    for (const Row& row : rows_) {
        if (!text.empty()) text += '\n';
        text += rowText(row, end);
        // Rows go newest first, so this row's start is where the next, older one ended.
        end = row.start;
    }
    return text;
}

std::string InputHistory::figuresText(Micros now)
{
    const auto milliseconds = [](std::optional<Micros> value) {
        if (!value) return std::string("-");
        char text[24];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(*value) / 1000.0);
        return std::string(text);
    };
    return "report rate " + std::to_string(rate_.hertz(std::max(now, latest_))) + " Hz\npress latency p50 "
        + milliseconds(latencies_.percentile(50)) + " ms  p99 " + milliseconds(latencies_.percentile(99))
        + " ms  (" + std::to_string(latencies_.count()) + " presses)";
}

} // namespace kelvora
