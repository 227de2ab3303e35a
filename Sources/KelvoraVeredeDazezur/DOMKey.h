// The DOM identity of each arcade key: the KeyboardEvent's key, code and legacy key code.
#pragma once

#include <CorvaneCore/ArcadeKey.h>

#include <string_view>

namespace kelvora {

struct DOMKey {
    // The event's `key`: fixed per key, whatever else is held (letters stay lower case under shift).
    static std::string_view key(corvane::ArcadeKey key);
    // The event's `code`: the physical key; shift is always the left one.
    static std::string_view code(corvane::ArcadeKey key);
    // The event's `keyCode` and `which`: a table of its own, neither the raw value nor a character code.
    static int keyCode(corvane::ArcadeKey key);
    // The event's `location`: 1 or 2 for the left or right one of a modifier pair a key map may send,
    // 0 for every other key (the arcade's own Shift included, as it always was).
    static int location(corvane::ArcadeKey key);
};

} // namespace kelvora
