// The DOM identity of each arcade key: the KeyboardEvent's key, code and legacy key code.
#pragma once

#include <CorvaneCore/ArcadeKey.h>

#include <cstdint>
#include <string_view>

namespace kelvora {

struct DOMKey {
    // The event's `key`: fixed per key, whatever else is held (letters stay lower case under shift).
    static std::string_view key(corvane::ArcadeKey key);
    // The event's `code`: the physical key; shift is always the left one.
    static std::string_view code(corvane::ArcadeKey key);
    // The event's `keyCode` and `which`: a table of its own, neither the raw value nor a character code.
    static int keyCode(corvane::ArcadeKey key);
    // The event's `location`: 1 or 2 for the left or right one of a modifier pair (the arcade's own
    // Shift is the left one), 0 for every other key.
    static int location(corvane::ArcadeKey key);

    // The modifier flags of an event, as the bits of KeyStroke::modifiers.
    static constexpr std::uint8_t shiftFlag = 1, controlFlag = 2, altFlag = 4;
    // The flag a modifier key holds down (either side), 0 for every other key.
    static std::uint8_t modifierFlag(corvane::ArcadeKey key);
    // The character a key types on a US layout, as the `charCode` of the keypress that follows its
    // keydown: letters, digits, Space and punctuation, shifted with Shift held (Control and Alt change
    // nothing), and the control characters of Enter, Escape, Tab and Backspace, as WebKit gives them;
    // 0 for a key that types nothing (no keypress then).
    static int charCode(corvane::ArcadeKey key, std::uint8_t modifiers);
};

} // namespace kelvora
