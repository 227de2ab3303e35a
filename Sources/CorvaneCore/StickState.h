// Levers and trigger latches: analogue sticks and triggers turned into keys, with hysteresis.
#pragma once

#include <cstdint>
#include <utility>

#include "InputReport.h"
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

// The decoding state of one claimed device; a new one is at rest.
class StickState {
public:
    // Updates all four members and returns every key wanted now: buttons, triggers and levers.
    KeySet wanted(const InputReport& report)
    {
        KeySet keys = report.buttons;
        if (rt_.update(report.rightTrigger)) keys.insert(KeyMap::rightTrigger);
        if (lt_.update(report.leftTrigger)) keys.insert(KeyMap::leftTrigger);
        leverL_.update(report.leftX, report.leftY);
        leverR_.update(report.rightX, report.rightY);
        addArrows(keys, leverL_);
        addArrows(keys, leverR_);
        return keys;
    }

private:
    static void addArrows(KeySet& keys, const Lever& lever)
    {
        if (lever.dx() > 0) keys.insert(ArcadeKey::arrowRight);
        if (lever.dx() < 0) keys.insert(ArcadeKey::arrowLeft);
        if (lever.dy() > 0) keys.insert(ArcadeKey::arrowUp);
        if (lever.dy() < 0) keys.insert(ArcadeKey::arrowDown);
    }

    Lever leverL_;
    Lever leverR_;
    TriggerLatch lt_;
    TriggerLatch rt_;
};

} // namespace corvane
