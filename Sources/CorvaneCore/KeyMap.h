// A key map: which key each stick control sends, and what opposite directions held at once do. A plain
// value; the arcade's own map is the standard one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ArcadeKey.h"
#include "KeySet.h"
#include "StickControl.h"

namespace corvane {

// Left with Right, or Up with Down, held at once: what the page gets, as fight sticks and leverless
// controllers offer it ("SOCD" modes).
enum class Opposites : std::uint8_t {
    both, // both directions' keys are down
    neutral, // neither is
    last, // the one pressed last wins; the other comes back when it is released
    first, // the one held first wins until it is released
    up, // Up wins (up with down only)
    down, // Down wins (up with down only)
};

// Whether a rule is one for up with down alone.
constexpr bool isVerticalOnly(Opposites rule) { return rule == Opposites::up || rule == Opposites::down; }

constexpr std::string_view oppositesName(Opposites rule)
{
    switch (rule) {
    case Opposites::both:
        return "both";
    case Opposites::neutral:
        return "neutral";
    case Opposites::last:
        return "last";
    case Opposites::first:
        return "first";
    case Opposites::up:
        return "up";
    case Opposites::down:
        break;
    }
    return "down";
}

constexpr std::optional<Opposites> oppositesFromName(std::string_view name)
{
    for (Opposites rule : {Opposites::both, Opposites::neutral, Opposites::last, Opposites::first,
             Opposites::up, Opposites::down})
        if (oppositesName(rule) == name) return rule;
    return std::nullopt;
}

// The rule of each axis: left with right, up with down. One rule for both converts to it.
struct OppositesRules {
    Opposites horizontal = Opposites::both;
    Opposites vertical = Opposites::both;

    constexpr OppositesRules() = default;
    constexpr OppositesRules(Opposites both) // NOLINT: one rule is both axes' rule
        : horizontal(isVerticalOnly(both) ? Opposites::both : both)
        , vertical(both)
    {
    }
    constexpr OppositesRules(Opposites horizontalRule, Opposites verticalRule)
        : horizontal(isVerticalOnly(horizontalRule) ? Opposites::both : horizontalRule)
        , vertical(verticalRule)
    {
    }
    friend constexpr bool operator==(const OppositesRules&, const OppositesRules&) = default;
};

// What the stick is to the page under a map.
enum class OutputMode : std::uint8_t {
    keys, // key events only, as the arcade always had
    gamepad, // a standard gamepad only, no key events
    both,
};

constexpr std::string_view outputModeName(OutputMode mode)
{
    return mode == OutputMode::keys ? "keys" : mode == OutputMode::gamepad ? "gamepad" : "both";
}

constexpr std::optional<OutputMode> outputModeFromName(std::string_view name)
{
    if (name == "keys") return OutputMode::keys;
    if (name == "gamepad") return OutputMode::gamepad;
    if (name == "both") return OutputMode::both;
    return std::nullopt;
}

// How long a press stays down in the page at least. A game that reads its keys once a frame misses a
// press whose release comes before its next frame (the press waited behind a frame being drawn).
enum class MinHold : std::uint8_t {
    frame, // a release waits until the page has run an animation frame after its press (100 ms at most)
    off, // a release goes as it comes
};

constexpr std::string_view minHoldName(MinHold hold) { return hold == MinHold::frame ? "frame" : "off"; }

constexpr std::optional<MinHold> minHoldFromName(std::string_view name)
{
    if (name == "frame") return MinHold::frame;
    if (name == "off") return MinHold::off;
    return std::nullopt;
}

class KeyMap {
public:
    // The arcade's own map: every control has its key (Menu and LT both Escape, View and LS both [).
    static constexpr KeyMap standard()
    {
        using C = StickControl;
        using K = ArcadeKey;
        KeyMap map;
        map.assign(C::a, K::space);
        map.assign(C::b, K::z);
        map.assign(C::x, K::x);
        map.assign(C::y, K::c);
        map.assign(C::lb, K::shift);
        map.assign(C::rb, K::two);
        map.assign(C::lt, K::escape);
        map.assign(C::rt, K::one);
        map.assign(C::view, K::leftBracket);
        map.assign(C::menu, K::escape);
        map.assign(C::sync, K::h);
        map.assign(C::ls, K::leftBracket);
        map.assign(C::rs, K::rightBracket);
        map.assign(C::up, K::arrowUp);
        map.assign(C::down, K::arrowDown);
        map.assign(C::left, K::arrowLeft);
        map.assign(C::right, K::arrowRight);
        return map;
    }

    // A map that sends nothing for any control.
    constexpr KeyMap() { keys_.fill(none); }

    constexpr std::optional<ArcadeKey> key(StickControl control) const
    {
        const std::uint8_t key = keys_[control.index()];
        if (key == none) return std::nullopt;
        return ArcadeKey(static_cast<ArcadeKey::Case>(key));
    }
    constexpr void assign(StickControl control, std::optional<ArcadeKey> key)
    {
        keys_[control.index()] = key ? static_cast<std::uint8_t>(key->declarationIndex()) : none;
        const std::size_t chunk = control.index() / chunkBits;
        const std::size_t bit = std::size_t {1} << (control.index() % chunkBits);
        for (std::size_t value = 0; value < chunkSize; ++value) {
            if (!(value & bit)) continue;
            KeySet keys;
            for (std::size_t other = 0; other < chunkBits; ++other) {
                const std::size_t index = chunk * chunkBits + other;
                if ((value >> other & 1u) && index < StickControl::count && keys_[index] != none)
                    keys.insert(ArcadeKey(static_cast<ArcadeKey::Case>(keys_[index])));
            }
            chunks_[chunk][value] = keys;
        }
    }

    constexpr OppositesRules opposites() const { return opposites_; }
    constexpr void setOpposites(OppositesRules rules) { opposites_ = rules; }
    constexpr OutputMode mode() const { return mode_; }
    constexpr void setMode(OutputMode mode) { mode_ = mode; }
    // Whether a held key repeats its keydown, as a keyboard's does (off unless the map says on).
    constexpr bool repeats() const { return repeat_; }
    constexpr void setRepeat(bool on) { repeat_ = on; }
    // Whether View and Menu held together, then a third control, run the application's shortcuts (on
    // unless the map says off).
    constexpr bool shortcuts() const { return shortcuts_; }
    constexpr void setShortcuts(bool on) { shortcuts_ = on; }
    // How long a press stays down in the page at least (a frame unless the map says off).
    constexpr MinHold minHold() const { return minHold_; }
    constexpr void setMinHold(MinHold hold) { minHold_ = hold; }
    constexpr bool sendsKeys() const { return mode_ != OutputMode::gamepad; }
    constexpr bool isGamepad() const { return mode_ != OutputMode::keys; }

    // The keys the pressed controls send: two controls on one key give it once. Three table lookups,
    // with no branch on which controls are pressed.
    constexpr KeySet keysFor(ControlSet pressed) const
    {
        const std::uint32_t bits = pressed.bits();
        return chunks_[0][bits & chunkMask] | chunks_[1][bits >> chunkBits & chunkMask]
            | chunks_[2][bits >> (2 * chunkBits) & chunkMask];
    }

    friend constexpr bool operator==(const KeyMap& a, const KeyMap& b)
    {
        return a.keys_ == b.keys_ && a.opposites_ == b.opposites_ && a.mode_ == b.mode_
            && a.repeat_ == b.repeat_ && a.shortcuts_ == b.shortcuts_ && a.minHold_ == b.minHold_;
    }

private:
    static constexpr std::uint8_t none = 0xFF;
    // The controls in three groups of six bits, each group's every value with the keys it sends.
    static constexpr std::size_t chunkBits = 6;
    static constexpr std::size_t chunkSize = std::size_t {1} << chunkBits;
    static constexpr std::uint32_t chunkMask = chunkSize - 1;
    static_assert(3 * chunkBits >= StickControl::count);

    std::array<std::uint8_t, StickControl::count> keys_ {};
    OppositesRules opposites_;
    OutputMode mode_ = OutputMode::keys;
    bool repeat_ = false;
    bool shortcuts_ = true;
    MinHold minHold_ = MinHold::frame;
    std::array<std::array<KeySet, chunkSize>, 3> chunks_ {};
};

} // namespace corvane
