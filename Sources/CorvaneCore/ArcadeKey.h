// The keys the stick can send into the page: the arcade's own sixteen, then the rest of what web games
// use. Each has its raw value, display name and place in the key order.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace corvane {

class ArcadeKey {
public:
    // Declaration order; also the order of allCases. The first sixteen are the arcade's own map.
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
        // Letters, digits, editing keys, modifiers, function keys and US punctuation, for key maps.
        a,
        b,
        d,
        e,
        f,
        g,
        i,
        j,
        k,
        l,
        m,
        n,
        o,
        p,
        q,
        r,
        s,
        t,
        u,
        v,
        w,
        y,
        zero,
        three,
        four,
        five,
        six,
        seven,
        eight,
        nine,
        tab,
        backspace,
        shiftRight,
        control,
        controlRight,
        alt,
        altRight,
        f2,
        f3,
        f4,
        f5,
        f6,
        f7,
        f8,
        f9,
        f10,
        f11,
        f12,
        backquote,
        minus,
        equal,
        backslash,
        semicolon,
        quote,
        comma,
        period,
        slash,
    };
    static constexpr std::size_t count = 73;
    // The keys of the arcade's own map: the first sixteen cases.
    static constexpr std::size_t arcadeCount = 16;

    constexpr ArcadeKey(Case value)
        : value_(value)
    {
    } // NOLINT: implicit, so ArcadeKey::space reads naturally

    constexpr Case value() const { return value_; }
    constexpr std::size_t declarationIndex() const { return value_; }

    // The key's own number: unique among the keys and fixed, so it serves as the key's hash and
    // identity. It is not the key code a page sees (DOMKey gives that).
    constexpr std::uint16_t rawValue() const { return table[value_].rawValue; }
    constexpr std::string_view name() const { return table[value_].name; }

    // Position in the key order (ascending by name, code point by code point), 0 to count - 1.
    constexpr std::size_t orderIndex() const { return orderIndexes[value_]; }
    static constexpr ArcadeKey fromOrderIndex(std::size_t index) { return byOrder[index]; }

    static constexpr std::optional<ArcadeKey> fromRawValue(std::uint16_t raw)
    {
        for (std::size_t index = 0; index < count; ++index) {
            if (table[index].rawValue == raw) return ArcadeKey(static_cast<Case>(index));
        }
        return std::nullopt;
    }
    static constexpr std::optional<ArcadeKey> fromName(std::string_view name)
    {
        for (std::size_t index = 0; index < count; ++index) {
            if (table[index].name == name) return ArcadeKey(static_cast<Case>(index));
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
    };
    // In declaration order.
    static constexpr std::array<Row, count> table {{
        {0x31, "Space"},
        {0x24, "Enter"},
        {0x35, "Escape"},
        {0x38, "Shift"},
        {0x7B, "ArrowLeft"},
        {0x7C, "ArrowRight"},
        {0x7D, "ArrowDown"},
        {0x7E, "ArrowUp"},
        {0x06, "z"},
        {0x07, "x"},
        {0x08, "c"},
        {0x12, "1"},
        {0x13, "2"},
        {0x04, "h"},
        {0x21, "["},
        {0x1E, "]"},
        {0x00, "a"},
        {0x0B, "b"},
        {0x02, "d"},
        {0x0E, "e"},
        {0x03, "f"},
        {0x05, "g"},
        {0x22, "i"},
        {0x26, "j"},
        {0x28, "k"},
        {0x25, "l"},
        {0x2E, "m"},
        {0x2D, "n"},
        {0x1F, "o"},
        {0x23, "p"},
        {0x0C, "q"},
        {0x0F, "r"},
        {0x01, "s"},
        {0x11, "t"},
        {0x20, "u"},
        {0x09, "v"},
        {0x0D, "w"},
        {0x10, "y"},
        {0x1D, "0"},
        {0x14, "3"},
        {0x15, "4"},
        {0x17, "5"},
        {0x16, "6"},
        {0x1A, "7"},
        {0x1C, "8"},
        {0x19, "9"},
        {0x30, "Tab"},
        {0x33, "Backspace"},
        {0x3C, "ShiftRight"},
        {0x3B, "Control"},
        {0x3E, "ControlRight"},
        {0x3A, "Alt"},
        {0x3D, "AltRight"},
        {0x78, "F2"},
        {0x63, "F3"},
        {0x76, "F4"},
        {0x60, "F5"},
        {0x61, "F6"},
        {0x62, "F7"},
        {0x64, "F8"},
        {0x65, "F9"},
        {0x6D, "F10"},
        {0x67, "F11"},
        {0x6F, "F12"},
        {0x32, "`"},
        {0x1B, "-"},
        {0x18, "="},
        {0x2A, "\\"},
        {0x29, ";"},
        {0x27, "'"},
        {0x2B, ","},
        {0x2F, "."},
        {0x2C, "/"},
    }};

    // Worked out once at compile time: each key's place is the number of names before its own.
    static constexpr std::array<std::uint8_t, count> orderIndexes = [] {
        std::array<std::uint8_t, count> places {};
        for (std::size_t key = 0; key < count; ++key) {
            for (std::size_t other = 0; other < count; ++other)
                places[key] = static_cast<std::uint8_t>(places[key] + (table[other].name < table[key].name));
        }
        return places;
    }();
    static_assert(
        [] {
            for (std::size_t key = 0; key < count; ++key) {
                for (std::size_t other = key + 1; other < count; ++other)
                    if (table[key].name == table[other].name || table[key].rawValue == table[other].rawValue)
                        return false;
            }
            return true;
        }(),
        "each key has a name and a raw value of its own");
    static constexpr std::array<Case, count> byOrder = [] {
        std::array<Case, count> keys {};
        for (std::size_t key = 0; key < count; ++key)
            keys[orderIndexes[key]] = static_cast<Case>(key);
        return keys;
    }();

    Case value_;
};

namespace detail {
template <std::size_t... Index>
constexpr std::array<ArcadeKey, sizeof...(Index)> keysInDeclarationOrder(std::index_sequence<Index...>)
{
    return {{ArcadeKey(static_cast<ArcadeKey::Case>(Index))...}};
}
} // namespace detail

inline constexpr std::array<ArcadeKey, ArcadeKey::count> ArcadeKey::allCases
    = detail::keysInDeclarationOrder(std::make_index_sequence<ArcadeKey::count> {});

} // namespace corvane

template <> struct std::hash<corvane::ArcadeKey> {
    std::size_t operator()(corvane::ArcadeKey key) const noexcept { return key.rawValue(); }
};
