// The stick as a standard gamepad: what a page's Gamepad API would read from it, from each report.
#pragma once

#include <array>
#include <cstdint>

#include "InputReport.h"
#include "KeyMap.h"
#include "StickState.h"

namespace corvane {

// The standard layout's buttons and axes, with the raw values a page's view is scaled from.
struct GamepadState {
    // Standard button order: 0 A, 1 B, 2 X, 3 Y, 4 LB, 5 RB, 6 LT, 7 RT, 8 View, 9 Menu, 10 LS, 11 RS,
    // 12 up, 13 down, 14 left, 15 right, 16 the centre button (never pressed: the stick's guide button
    // comes in a packet this decoder does not read). Sync has no standard place.
    static constexpr std::size_t buttonCount = 17;
    static constexpr std::size_t axisCount = 4;
    static constexpr std::uint16_t triggerFullTravel = 1023; // the triggers' 10-bit range

    std::uint32_t pressed = 0; // bit n: button n
    std::uint16_t leftTrigger = 0; // raw travel, for buttons 6 and 7's values
    std::uint16_t rightTrigger = 0;
    std::array<std::int16_t, axisCount> axes {}; // raw: left x, left y, right x, right y as the stick sends
    std::uint16_t productID = 0; // of the stick claimed, for the gamepad's id

    bool isPressed(std::size_t button) const { return (pressed >> button) & 1u; }
    // 0 to 1: the triggers' travel, every other button 0 or 1.
    double value(std::size_t button) const
    {
        if (button == 6 || button == 7) {
            const std::uint16_t raw = button == 6 ? leftTrigger : rightTrigger;
            return raw >= triggerFullTravel ? 1.0 : static_cast<double>(raw) / triggerFullTravel;
        }
        return isPressed(button) ? 1.0 : 0.0;
    }
    // -1 to 1 with the standard signs: right and down positive (the stick sends up as positive).
    double axis(std::size_t index) const
    {
        const double raw = axes[index];
        const double scaled = (index % 2 == 1 ? -raw : raw) / 32767.0;
        return scaled < -1.0 ? -1.0 : scaled > 1.0 ? 1.0 : scaled;
    }

    friend bool operator==(const GamepadState&, const GamepadState&) = default;
};

// One claim's gamepad: the triggers' latches and the opposites rule on the d-pad, from a state at rest.
class StickGamepad {
public:
    GamepadState update(const InputReport& report, OppositesRules rules)
    {
        // The d-pad alone makes the d-pad buttons; the sticks are axes.
        constexpr std::uint32_t dpad
            = ControlSet {StickControl::up, StickControl::down, StickControl::left, StickControl::right}
                  .bits();
        const ControlSet buttons = ControlSet::fromBits(
            (report.buttons.bits() & ~dpad) | (opposites_.apply(report.buttons, rules).bits() & dpad));
        GamepadState state;
        const bool lt = lt_.update(report.leftTrigger);
        const bool rt = rt_.update(report.rightTrigger);
        for (std::size_t button = 0; button < order.size(); ++button) {
            const StickControl control = order[button];
            const bool down = control == StickControl::lt ? lt
                : control == StickControl::rt             ? rt
                                                          : buttons.contains(control);
            if (down) state.pressed |= std::uint32_t {1} << button;
        }
        state.leftTrigger = report.leftTrigger;
        state.rightTrigger = report.rightTrigger;
        state.axes = {report.leftX, report.leftY, report.rightX, report.rightY};
        return state;
    }

private:
    static constexpr std::array<StickControl, 16> order {StickControl::a, StickControl::b, StickControl::x,
        StickControl::y, StickControl::lb, StickControl::rb, StickControl::lt, StickControl::rt,
        StickControl::view, StickControl::menu, StickControl::ls, StickControl::rs, StickControl::up,
        StickControl::down, StickControl::left, StickControl::right};

    TriggerLatch lt_;
    TriggerLatch rt_;
    OppositeDirections opposites_;
};

} // namespace corvane
