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

// What the opposites rule needs to remember: the directions held before, and which of each pair came last.
class OppositeDirections {
public:
    ControlSet apply(ControlSet pressed, Opposites rule)
    {
        resolve(pressed, StickControl::left, StickControl::right, lastHorizontal_, rule);
        resolve(pressed, StickControl::up, StickControl::down, lastVertical_, rule);
        return pressed;
    }

private:
    enum class Last : std::uint8_t { neither, first, second };

    void resolve(ControlSet& pressed, StickControl first, StickControl second, Last& last, Opposites rule)
    {
        const bool firstHeld = pressed.contains(first);
        const bool secondHeld = pressed.contains(second);
        const bool firstNew = firstHeld && !before_.contains(first);
        const bool secondNew = secondHeld && !before_.contains(second);
        // Two pressed in the same report: neither came last.
        if (firstNew || secondNew)
            last = firstNew == secondNew ? Last::neither : firstNew ? Last::first : Last::second;
        before_.erase(first);
        before_.erase(second);
        if (firstHeld) before_.insert(first);
        if (secondHeld) before_.insert(second);
        if (!firstHeld || !secondHeld || rule == Opposites::both) return;
        if (rule == Opposites::neutral || last != Last::first) pressed.erase(first);
        if (rule == Opposites::neutral || last != Last::second) pressed.erase(second);
    }

    ControlSet before_;
    Last lastHorizontal_ = Last::neither;
    Last lastVertical_ = Last::neither;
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
