// The stick as the page's gamepad: the script every document gets before its own, and the call that
// gives it each state. Plain text, no platform calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CorvaneCore/Gamepad.h>

namespace kelvora {

struct GamepadScript {
    // Run at the start of every document and frame. It changes nothing until the first state arrives
    // (a map without a gamepad leaves navigator.getGamepads as the engine gives it); from then on the
    // top document and its same-origin frames see the stick at index 0, and cross-origin frames none.
    static std::string documentStart();
    // Hands the top document the stick's state after a report, or its going (nothing): the page's view
    // changes, and gamepadconnected or gamepaddisconnected fire as the stick comes or goes. The raw
    // values travel and the page scales them, as on the channel.
    static std::string update(const std::optional<corvane::GamepadState>& state);
    // The buttons held, by name in button order ("A LT Left"), or "(none)": the panel's held line when
    // the stick sends no keys.
    static std::string heldButtons(const corvane::GamepadState& state);
    // "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004)"
    static std::string gamepadID(std::uint16_t productID);
};

} // namespace kelvora
