// Levers and trigger latches: analogue sticks and triggers turned into controls, with hysteresis; the
// opposites rule; and a report turned into the keys a key map wants.
#pragma once

#include <cstdint>
#include <utility>

#include "InputReport.h"
#include "KeyMap.h"
#include "KeySet.h"

namespace corvane {

// One analogue stick as a four-way digital lever. dy is positive upwards.
class Lever {
public:
    static constexpr int on = 12000;
    static constexpr int off = 8000;

    int dx() const { return dx_; }
    int dy() const { return dy_; }

    std::pair<int, int> update(std::int16_t x, std::int16_t y)
    {
        dx_ = step(dx_, x);
        dy_ = step(dy_, y);
        return {dx_, dy_};
    }

private:
    static int step(int state, std::int16_t value)
    {
        const int magnitude = value < 0 ? -static_cast<int>(value) : value; // int holds 32768
        if (state != 0 && magnitude < off) return 0;
        if (magnitude >= on) return value > 0 ? 1 : -1;
        return state;
    }

    int dx_ = 0;
    int dy_ = 0;
};

// One analogue trigger as a latch. Unlike a lever, a trigger is released at exactly `off`.
class TriggerLatch {
public:
    static constexpr std::uint16_t on = 512;
    static constexpr std::uint16_t off = 256;

    bool pressed() const { return pressed_; }

    bool update(std::uint16_t value)
    {
        pressed_ = pressed_ ? value > off : value >= on;
        return pressed_;
    }

private:
    bool pressed_ = false;
};

// What the opposites rules need to remember: the directions held before, and of each pair which came
// last and which was held first. Worked on the controls' bits, both pairs at once, since it runs for
// every report.
class OppositeDirections {
public:
    ControlSet apply(ControlSet pressed, OppositesRules rules)
    {
        // What came before matters only to the rules that pick one of a pair.
        if (rules.horizontal == Opposites::both && rules.vertical == Opposites::both) return pressed;
        std::uint32_t bits = pressed.bits();
        const std::uint32_t held = bits & (horizontal | vertical);
        const std::uint32_t fresh = held & ~before_;
        resolve(bits, held, fresh, horizontal, rules.horizontal);
        resolve(bits, held, fresh, vertical, rules.vertical);
        before_ = held;
        return ControlSet::fromBits(bits);
    }

private:
    static constexpr std::uint32_t horizontal = ControlSet {StickControl::left, StickControl::right}.bits();
    static constexpr std::uint32_t vertical = ControlSet {StickControl::up, StickControl::down}.bits();
    static constexpr std::uint32_t upBit = ControlSet {StickControl::up}.bits();
    static constexpr std::uint32_t downBit = ControlSet {StickControl::down}.bits();

    void resolve(
        std::uint32_t& bits, std::uint32_t held, std::uint32_t fresh, std::uint32_t pair, Opposites rule)
    {
        // One of the pair newly pressed came last; both in the same report, neither did.
        if (const std::uint32_t newly = fresh & pair) last_ = (last_ & ~pair) | (newly == pair ? 0 : newly);
        if ((held & pair) != pair) {
            first_ &= ~pair;
            return;
        }
        // Both held: the one held in the report before came first; once set, it stays until released.
        // Both pressed in the same report: neither came first.
        if ((first_ & pair) == 0 && (before_ & pair) != pair) first_ |= before_ & pair;
        bits = (bits & ~pair) | (winner(rule, pair) & pair);
    }

    // Of a pair both held, what stays held under the rule.
    std::uint32_t winner(Opposites rule, std::uint32_t pair) const
    {
        switch (rule) {
        case Opposites::both:
            return pair;
        case Opposites::neutral:
            return 0;
        case Opposites::last:
            return last_;
        case Opposites::first:
            return first_;
        case Opposites::up:
            return upBit;
        case Opposites::down:
            break;
        }
        return downBit;
    }

    std::uint32_t before_ = 0; // the directions held in the report before
    std::uint32_t last_ = 0; // of each pair, the one pressed last, or neither
    std::uint32_t first_ = 0; // of each pair both held, the one held first, or neither
};

// The decoding state of one claimed device; a new one is at rest.
class StickState {
public:
    // Updates the latches and levers and returns every control pressed now: buttons, d-pad, triggers
    // and both sticks' directions (a stick and the d-pad pushing one way are one direction).
    ControlSet pressed(const InputReport& report)
    {
        ControlSet controls = report.buttons;
        if (rt_.update(report.rightTrigger)) controls.insert(StickControl::rt);
        if (lt_.update(report.leftTrigger)) controls.insert(StickControl::lt);
        leverL_.update(report.leftX, report.leftY);
        leverR_.update(report.rightX, report.rightY);
        addDirections(controls, leverL_);
        addDirections(controls, leverR_);
        return controls;
    }

    // Every key wanted now under `map`, its opposites rule applied to the directions.
    KeySet wanted(const InputReport& report, const KeyMap& map = standardMap)
    {
        return wantedFor(pressed(report), map);
    }
    // The same, from what pressed() gave for this report.
    KeySet wantedFor(ControlSet pressed, const KeyMap& map)
    {
        return map.keysFor(opposites_.apply(pressed, map.opposites()));
    }

private:
    static constexpr KeyMap standardMap = KeyMap::standard();

    static void addDirections(ControlSet& controls, const Lever& lever)
    {
        if (lever.dx() > 0) controls.insert(StickControl::right);
        if (lever.dx() < 0) controls.insert(StickControl::left);
        if (lever.dy() > 0) controls.insert(StickControl::up);
        if (lever.dy() < 0) controls.insert(StickControl::down);
    }

    Lever leverL_;
    Lever leverR_;
    TriggerLatch lt_;
    TriggerLatch rt_;
    OppositeDirections opposites_;
};

} // namespace corvane
