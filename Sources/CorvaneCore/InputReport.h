// One decoded input report of the stick, and the tables that map its bits to keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ArcadeKey.h"
#include "KeySet.h"

namespace corvane {

struct KeyMap {
    KeyMap() = delete;

    // Index: bit number (0 is the least significant bit). Bit 1 of byte 4 presses nothing.
    static constexpr std::array<std::optional<ArcadeKey>, 8> byte4 {
        ArcadeKey::h,
        std::nullopt,
        ArcadeKey::escape,
        ArcadeKey::leftBracket,
        ArcadeKey::space,
        ArcadeKey::z,
        ArcadeKey::x,
        ArcadeKey::c,
    };
    static constexpr std::array<std::optional<ArcadeKey>, 8> byte5 {
        ArcadeKey::arrowUp,
        ArcadeKey::arrowDown,
        ArcadeKey::arrowLeft,
        ArcadeKey::arrowRight,
        ArcadeKey::shift,
        ArcadeKey::two,
        ArcadeKey::leftBracket,
        ArcadeKey::rightBracket,
    };
    static constexpr ArcadeKey leftTrigger = ArcadeKey::escape;
    static constexpr ArcadeKey rightTrigger = ArcadeKey::one;
};

struct InputReport {
    KeySet buttons;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    std::int16_t leftX = 0;
    std::int16_t leftY = 0;
    std::int16_t rightX = 0;
    std::int16_t rightY = 0;

    // Absent for a report shorter than StickID::minInputReportLength or whose byte 0 is not
    // StickID::inputReportType. Bytes 1 to 3 and everything from byte 18 on are not examined.
    static std::optional<InputReport> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const InputReport&, const InputReport&) = default;
};

} // namespace corvane
