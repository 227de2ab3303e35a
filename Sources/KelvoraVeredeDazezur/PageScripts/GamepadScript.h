// The stick as the page's gamepad: the script every document gets before its own, and the call that
// gives it each state. Plain text, no platform calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <CorvaneCore/Gamepad.h>

namespace kelvora {

// A state as a document's gamepad functions take it (update and start, and what state() gives back):
// the gamepad's id, then its raw numbers in this order.
struct GamepadValues {
    static constexpr std::size_t numberCount = 3 + corvane::GamepadState::axisCount;
    std::string id;
    // buttons pressed, left trigger, right trigger, then the axes: left x, left y, right x, right y
    std::array<int, numberCount> numbers {};

    static GamepadValues of(const corvane::GamepadState& state);
    bool operator==(const GamepadValues&) const = default;
};

struct GamepadScript {
    // The object each document's gamepad functions hang from, on its window.
    static constexpr const char* objectName = "__kelvoraGamepad";

    // Run at the start of every document and frame, before the page's own scripts. Until the
    // document's first state navigator.getGamepads answers as the engine's own (a map without a
    // gamepad changes nothing a page sees); from then on the document sees the stick at index 0, but
    // for a frame whose embedder withholds the gamepad. A frame that starts while the page has the
    // stick's gamepad has it from its start: one of the top document's origin takes it from there,
    // and the extension gives it to one of any origin (its __kelvoraGamepad.start, with the values of
    // the top document's __kelvoraGamepad.state()).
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
