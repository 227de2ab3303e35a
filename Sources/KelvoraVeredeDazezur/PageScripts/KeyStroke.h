// One key event as the page gets it, and the values its fields are made of. A plain value.
#pragma once

#include <CorvaneCore/ArcadeKey.h>

#include <cstdint>
#include <string>

namespace kelvora {

// One key event as the page gets it: the key, whether it goes down, the modifiers held as it happens
// (DOMKey's flags; a modifier's own keydown does not count it yet, its keyup still does, as a
// keyboard's events say here) and whether it is a repeat of a key held down.
struct KeyStroke {
    corvane::ArcadeKey key;
    bool down = false;
    std::uint8_t modifiers = 0;
    bool repeat = false;
    // When the report that brought it arrived on the USB thread (CLOCK_MONOTONIC, microseconds); 0 for
    // an event no report brought. The channel carries it, for the press's latency.
    std::int64_t arrival = 0;

    // What the event's fields are made of; charCode is that of the keypress a keydown brings (0: none).
    struct Values {
        std::string type, key, code;
        int keyCode = 0, location = 0, modifiers = 0, charCode = 0;
        bool repeat = false;
    };
    Values values() const;
    bool operator==(const KeyStroke&) const = default;
};

} // namespace kelvora
