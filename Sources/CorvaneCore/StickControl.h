// The stick's controls, as a player names them: what a key map gives keys to.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace corvane {

class StickControl {
public:
    // Also the order a key map and its window list them in.
    enum Case : std::uint8_t { a, b, x, y, lb, rb, lt, rt, view, menu, sync, ls, rs, up, down, left, right };
    static constexpr std::size_t count = 17;

    constexpr StickControl(Case value)
        : value_(value)
    {
    } // NOLINT: implicit, so StickControl::a reads naturally

    constexpr Case value() const { return value_; }
    constexpr std::size_t index() const { return value_; }
    // The name in settings files and in the stick controls window: "A", "LB", "Menu", "Up".
    constexpr std::string_view name() const { return names[value_]; }

    static constexpr std::optional<StickControl> fromName(std::string_view name)
    {
        for (std::size_t index = 0; index < count; ++index)
            if (names[index] == name) return StickControl(static_cast<Case>(index));
        return std::nullopt;
    }

    friend constexpr bool operator==(StickControl, StickControl) = default;

    // Every control, in declaration order.
    static const std::array<StickControl, count> allCases;

private:
    static constexpr std::array<std::string_view, count> names {"A", "B", "X", "Y", "LB", "RB", "LT", "RT",
        "View", "Menu", "Sync", "LS", "RS", "Up", "Down", "Left", "Right"};

    Case value_;
};

namespace detail {
template <std::size_t... Index>
constexpr std::array<StickControl, sizeof...(Index)> controlsInDeclarationOrder(std::index_sequence<Index...>)
{
    return {{StickControl(static_cast<StickControl::Case>(Index))...}};
}
} // namespace detail

inline constexpr std::array<StickControl, StickControl::count> StickControl::allCases
    = detail::controlsInDeclarationOrder(std::make_index_sequence<StickControl::count> {});

// The controls pressed at one moment, one bit each in declaration order.
class ControlSet {
public:
    constexpr ControlSet() = default;
    constexpr ControlSet(std::initializer_list<StickControl> controls)
    {
        for (StickControl control : controls)
            insert(control);
    }
    static constexpr ControlSet fromBits(std::uint32_t bits) { return ControlSet(bits); }

    constexpr std::uint32_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool contains(StickControl control) const { return (bits_ & bit(control)) != 0; }
    constexpr void insert(StickControl control) { bits_ |= bit(control); }
    constexpr void erase(StickControl control) { bits_ &= ~bit(control); }

    friend constexpr bool operator==(ControlSet, ControlSet) = default;
    friend constexpr ControlSet operator|(ControlSet a, ControlSet b)
    {
        return ControlSet(a.bits_ | b.bits_);
    }

    // Calls `visit` with each control in declaration order.
    template <typename Visit> constexpr void forEach(Visit&& visit) const
    {
        for (std::uint32_t rest = bits_; rest != 0; rest &= rest - 1)
            visit(StickControl(static_cast<StickControl::Case>(std::countr_zero(rest))));
    }

private:
    constexpr explicit ControlSet(std::uint32_t bits)
        : bits_(bits)
    {
    }
    static constexpr std::uint32_t bit(StickControl control) { return std::uint32_t {1} << control.index(); }

    std::uint32_t bits_ = 0;
};

} // namespace corvane
