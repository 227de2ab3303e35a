// Shortcuts on the stick, for players with no keyboard at hand: View and Menu held together (a
// combination no game needs) for half a second, then a third control, run an action of the
// application instead of sending keys. A plain value, fed each report's controls and time.
#pragma once

#include "StickControl.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class StickShortcut : std::uint8_t { togglePanel, reload, back, openDemo, fullscreen, inputHistory };

// The action a third control runs: A the debug panel, B reload, LB back, Y the demo arcade, RB
// fullscreen, X the input history; none for the others.
constexpr std::optional<StickShortcut> shortcutFor(StickControl control)
{
    switch (control.value()) {
    case StickControl::a:
        return StickShortcut::togglePanel;
    case StickControl::b:
        return StickShortcut::reload;
    case StickControl::lb:
        return StickShortcut::back;
    case StickControl::y:
        return StickShortcut::openDemo;
    case StickControl::rb:
        return StickShortcut::fullscreen;
    case StickControl::x:
        return StickShortcut::inputHistory;
    default:
        return std::nullopt;
    }
}

// What the panel says ran.
constexpr std::string_view shortcutName(StickShortcut shortcut)
{
    constexpr std::string_view names[] = {"show or hide the debug panel", "reload", "back",
        "open the demo arcade", "fullscreen", "start or stop the input history"};
    return names[static_cast<std::size_t>(shortcut)];
}

class ShortcutChord {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration hold = std::chrono::milliseconds(500);

    struct Result {
        ControlSet pass; // what goes on to the key map and the gamepad
        std::optional<StickShortcut> shortcut; // run now
    };

    // From the controls pressed in a report and when it came. Once a shortcut runs, View, Menu and the
    // controls that ran it pass as released until each is let go, so their keys go up in the page
    // before the action and no press of the shortcut reaches it.
    Result filter(ControlSet pressed, Clock::time_point now)
    {
        constexpr std::uint32_t chord = ControlSet {StickControl::view, StickControl::menu}.bits();
        const std::uint32_t bits = pressed.bits();
        if ((bits & chord) != chord) {
            chordHeld_ = false;
        } else if (!chordHeld_) {
            chordHeld_ = true;
            chordSince_ = now;
        }
        swallowed_ &= bits; // a control let go passes again from its next press
        Result result;
        const std::uint32_t fresh = bits & ~before_ & ~chord;
        before_ = bits;
        if (fresh && chordHeld_ && now - chordSince_ >= hold) {
            ControlSet::fromBits(fresh).forEach([&](StickControl control) {
                if (!result.shortcut) result.shortcut = shortcutFor(control);
            });
            if (result.shortcut) swallowed_ |= chord | fresh;
        }
        result.pass = ControlSet::fromBits(bits & ~swallowed_);
        return result;
    }

private:
    bool chordHeld_ = false; // View and Menu held together
    Clock::time_point chordSince_ {}; // since when
    std::uint32_t before_ = 0; // the controls of the report before
    std::uint32_t swallowed_ = 0; // passed as released until let go
};

} // namespace corvane
