// The sixteen logical keys of the arcade stick, their raw values, display names and key order.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

class ArcadeKey {
public:
    // Declaration order; also the order of allCases.
    enum Case : std::uint8_t {
        space,
        enter,
        escape,
        shift,
        arrowLeft,
        arrowRight,
        arrowDown,
        arrowUp,
        z,
        x,
        c,
        one,
        two,
        h,
        leftBracket,
        rightBracket,
    };
    static constexpr std::size_t count = 16;

    constexpr ArcadeKey(Case value)
        : value_(value)
    {
    } // NOLINT: implicit, so ArcadeKey::space reads naturally

    constexpr Case value() const { return value_; }
    constexpr std::size_t declarationIndex() const { return value_; }

    // The macOS virtual key code of the same key on an ANSI keyboard.
    constexpr std::uint16_t rawValue() const { return table[value_].rawValue; }
    constexpr std::string_view name() const { return table[value_].name; }

    // Position in the key order (ascending by name, code point by code point), 0 to 15.
    constexpr std::size_t orderIndex() const { return table[value_].orderIndex; }
    static constexpr ArcadeKey fromOrderIndex(std::size_t index) { return byOrder[index]; }

    static constexpr std::optional<ArcadeKey> fromRawValue(std::uint16_t raw)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (table[i].rawValue == raw) return ArcadeKey(static_cast<Case>(i));
        }
        return std::nullopt;
    }

    static const std::array<ArcadeKey, count> allCases;

    friend constexpr bool operator==(ArcadeKey a, ArcadeKey b) { return a.value_ == b.value_; }
    // Key order: by name, not by declaration or raw value.
    friend constexpr std::strong_ordering operator<=>(ArcadeKey a, ArcadeKey b)
    {
        return a.orderIndex() <=> b.orderIndex();
    }

private:
    struct Row {
        std::uint16_t rawValue;
        std::string_view name;
        std::uint8_t orderIndex;
    };
    static constexpr std::array<Row, count> table {{
        {0x31, "Space", 9},
        {0x24, "Enter", 6},
        {0x35, "Escape", 7},
        {0x38, "Shift", 8},
        {0x7B, "ArrowLeft", 3},
        {0x7C, "ArrowRight", 4},
        {0x7D, "ArrowDown", 2},
        {0x7E, "ArrowUp", 5},
        {0x06, "z", 15},
        {0x07, "x", 14},
        {0x08, "c", 12},
        {0x12, "1", 0},
        {0x13, "2", 1},
        {0x04, "h", 13},
        {0x21, "[", 10},
        {0x1E, "]", 11},
    }};
    static const std::array<Case, count> byOrder;

    Case value_;
};

inline constexpr std::array<ArcadeKey::Case, ArcadeKey::count> ArcadeKey::byOrder {
    one,
    two,
    arrowDown,
    arrowLeft,
    arrowRight,
    arrowUp,
    enter,
    escape,
    shift,
    space,
    leftBracket,
    rightBracket,
    c,
    h,
    x,
    z,
};

inline constexpr std::array<ArcadeKey, ArcadeKey::count> ArcadeKey::allCases {
    space,
    enter,
    escape,
    shift,
    arrowLeft,
    arrowRight,
    arrowDown,
    arrowUp,
    z,
    x,
    c,
    one,
    two,
    h,
    leftBracket,
    rightBracket,
};

} // namespace corvane

template <> struct std::hash<corvane::ArcadeKey> {
    std::size_t operator()(corvane::ArcadeKey key) const noexcept { return key.rawValue(); }
};
