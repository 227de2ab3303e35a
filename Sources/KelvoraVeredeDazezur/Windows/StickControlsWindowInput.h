// What the Stick Controls window makes of the player's input: a key pressed on the keyboard, and the
// controls held on the stick. Plain values, any thread.
#pragma once

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/StickControl.h>

#include <optional>

namespace kelvora {

struct StickControlsWindowInput {
    // What a key press does in the window.
    enum class KeyOutcome {
        assign, // the key goes to the control: the one waiting for a key, else the one selected
        cancel, // the control waiting for a key keeps the key it had
        pass, // the window's own widgets have the key (to move around, open a list, run a shortcut)
    };
    struct KeyPress {
        std::optional<corvane::ArcadeKey> key; // none for a key the page is never sent (F1, Home, …)
        bool waiting = false; // Enter was pressed on a row, which takes the next key
        bool shortcut = false; // held with Control, Alt, Super or Meta
        bool inList = false; // the focus is in the list of controls
    };
    // A row waiting for a key takes any key but Escape, which cancels, as it does in GNOME's shortcut
    // editor (Escape is given from the list of keys); a key the page is never sent cancels too. A
    // selected row takes at once a key that has no use in the list: not the arrows, Tab, Space, Enter
    // or a modifier, nor Escape, and none held with a shortcut's modifier.
    static KeyOutcome keyOutcome(const KeyPress& press);

    // The control whose row a report selects: the first, in the list's order, held now and not before.
    static std::optional<corvane::StickControl> controlToSelect(
        corvane::ControlSet before, corvane::ControlSet now);
};

} // namespace kelvora
