#!/usr/bin/env python3
"""End-to-end test of the Stick Controls window: opened with Ctrl+comma and used with the keyboard and
the stick only in a real X server, each change saved into the player's settings file, every other line
kept, and taken by the stick at once.

Run with the binary as the first argument, under an X server (xvfb-run -a). The names a screen reader
is given are checked in-process (Tests/KelvoraVeredeDazezur/Windows/StickControlsAccessibleTests.cpp), where GTK's
test accessibility backend can read them back."""

import os
import subprocess
import time
import unittest

import harness
from harness import PATIENCE, emulated_stick_arcade, focus_arcade_window, report, xdotool

CONTROLS = ["A", "B", "X", "Y", "LB", "RB", "LT", "RT", "View", "Menu", "Sync", "LS", "RS",
            "Up", "Down", "Left", "Right"]
STANDARD = dict(zip(CONTROLS, ["Space", "z", "x", "c", "Shift", "2", "Escape", "1", "[", "Escape", "h",
                               "[", "]", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]))

# The player's own file: comments, groups and lines Kelvora Arcade does not know, and a map for another
# site. A save sets only the lines of the controls it changes; everything else stays as it is.
WRITTEN = """# my arcade, my keys
[Kelvora Arcade]
rendering=cpu
my-own-note=kept as written

# every site
[Keys]
B=x
  # a comment inside the map
Sync=h

[Keys https://elsewhere.example]
A=Enter
opposites=last

[Something Else]
value = spaced  out
"""

# In the file, the only report bits used here: A, B, X, Y.
BITS = {"A": 0x10, "B": 0x20, "X": 0x40, "Y": 0x80}


def map_lines(text, group="Keys"):
    """The control, opposites, mode and repeat lines of one group, as a dict."""
    lines, inside = {}, False
    for line in text.splitlines():
        if line.startswith("["):
            inside = line == "[%s]" % group
        elif inside and "=" in line and not line.lstrip().startswith("#"):
            name, value = line.split("=", 1)
            if name in CONTROLS + ["opposites", "opposites-horizontal", "opposites-vertical", "mode", "repeat"]:
                lines[name] = value
    return lines


def without_map_lines(text, group="Keys"):
    """The file without the lines a save of the group may set."""
    kept, inside = [], False
    for line in text.splitlines(keepends=True):
        if line.startswith("["):
            inside = line.rstrip("\n") == "[%s]" % group
        elif inside and line.split("=", 1)[0] in CONTROLS + ["opposites", "opposites-horizontal", "opposites-vertical", "mode", "repeat"]:
            continue
        kept.append(line)
    return "".join(kept)


class StickControls(unittest.TestCase):
    def test_the_keyboard_and_the_stick_change_the_map_which_is_saved_and_taken_at_once(self):
        page, arcade = emulated_stick_arcade(self, settings=WRITTEN)
        path = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")

        def press_on_stick(control, sends):
            """The stick presses the control and lets go; once the page has its key (`sends`), the
            window has had the press too."""
            before = len(stick_keys())
            for bits in (BITS[control], 0):
                arcade.process.stdin.write("report " + report(b4=bits) + "\n")
            arcade.process.stdin.flush()
            wanted = [("keydown", sends), ("keyup", sends)]
            page.wait_for(lambda: stick_keys()[before:] == wanted, "%r after %s" % (wanted, control))

        def stick_keys():
            # Ctrl+comma, typed into the arcade's window, reaches the page too; the stick sends neither.
            return [key for key in page.keys() if key[1] not in ("Control", ",")]

        def expect_keys(controls, keys):
            """The stick presses the controls together and lets go, then presses A as a marker: the page
            gets exactly `keys`, then the marker's."""
            before = len(stick_keys())
            for bits in (sum(BITS[c] for c in controls), 0, BITS["A"], 0):
                arcade.process.stdin.write("report " + report(b4=bits) + "\n")
            arcade.process.stdin.flush()
            # The page posts each event on its own; wait for all of them, in the page's order.
            wanted = keys + [("keydown", marker[0]), ("keyup", marker[0])]
            page.wait_for(lambda: stick_keys()[before:] == wanted, "%r after %s" % (wanted, "+".join(controls)))

        def saved():
            with open(path) as file:
                return file.read()

        def wait_for_file(predicate, what):
            deadline = time.monotonic() + PATIENCE
            while not predicate(saved()):
                if time.monotonic() > deadline:
                    raise AssertionError("the settings file never had " + what + ":\n" + saved())
                time.sleep(0.1)

        marker = [" "]  # A sends Space until a step gives it another key
        expect_keys(["B"], [("keydown", "x"), ("keyup", "x")])  # the file's map is the one in use

        focus_arcade_window()
        xdotool("key", "ctrl+comma")
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Stick Controls$"],
                               capture_output=True, text=True, timeout=PATIENCE, check=True)
        window = found.stdout.split()[0]
        xdotool("windowfocus", "--sync", window)

        # The page's origin has no map of its own: the window opens on all sites, at A's row. After
        # each step the stick presses A as a marker, which selects A's row again.
        # The group's lines as written, with each change made since: only what changed is written.
        expected = {"B": "x", "Sync": "h"}
        steps = [
            # (the control pressed on the stick first, keys pressed in the window, the control, its new key)
            (None, ["Down", "Return", "Return"], "B", "Enter"),  # Enter on a row, then any key: even Enter
            (None, ["Down", "Down", "q"], "X", "q"),  # a key with no use in the list is taken at once
            # Escape cancels the key X waits for: X keeps q, and Down moves on to Y.
            (None, ["Down", "Down", "Return", "Escape", "Down", "v"], "Y", "v"),
            ("X", ["Return", "e"], "X", "e"),  # a press on the stick selects the control's row
            ("Y", ["alt+c"], "Y", ""),  # Clear, by its mnemonic
            (None, ["Return", "Tab"], "A", "Tab"),  # A, where the marker left it: it sends Tab from now on
        ]
        for pressed, keys, control, key in steps:
            with self.subTest(keys=keys):
                if pressed:
                    press_on_stick(pressed, {"X": "q", "Y": "v"}[pressed])
                for name in keys:
                    xdotool("key", name)
                expected[control] = key
                wait_for_file(lambda text: map_lines(text) == expected, "%s=%s among %r" % (control, key, expected))
                if control == "A":
                    marker[0] = "Tab"
                    expect_keys(["X"], [("keydown", "e"), ("keyup", "e")])
                else:
                    # What the control sends now; nothing for a control with no key.
                    expect_keys([control], [("keydown", key), ("keyup", key)] if key else [])

        enter = [r for r in page.ordered("key") if r["key"] == "Enter"][0]
        self.assertEqual((enter["code"], enter["keyCode"], enter["which"]), ("Enter", 13, 13))

        # Reset to Default, by its mnemonic: the arcade's own map; each line changed goes back to it.
        xdotool("key", "alt+r")
        standard = {name: STANDARD[name] for name in expected}
        wait_for_file(lambda text: map_lines(text) == standard, "the standard map")
        marker[0] = " "
        expect_keys(["B", "Y"], [("keydown", "c"), ("keydown", "z"), ("keyup", "c"), ("keyup", "z")])

        # What the stick sends, from its drop-down (by its mnemonic, then its list): keys and gamepad.
        # Saved as the group's mode, and the keys still reach the page.
        xdotool("key", "alt+d")
        time.sleep(0.5)  # the list opens in a popover
        for name in ["Down", "Down", "Return"]:
            xdotool("key", name)
        standard["mode"] = "both"
        wait_for_file(lambda text: map_lines(text) == standard, "mode=both")
        expect_keys(["B"], [("keydown", "z"), ("keyup", "z")])

        # Every byte outside the lines of the map it saved is the player's, as written; the other
        # site's map is untouched.
        self.assertEqual(without_map_lines(saved()), without_map_lines(WRITTEN))
        self.assertEqual(map_lines(saved(), "Keys https://elsewhere.example"), {"A": "Enter", "opposites": "last"})

        def wait_until_closed(how):
            deadline = time.monotonic() + PATIENCE
            while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Stick Controls$"],
                                 capture_output=True, timeout=PATIENCE).stdout.split():
                self.assertLess(time.monotonic(), deadline, "the window stayed open after " + how)
                time.sleep(0.1)

        # Escape closes the window, as it closes a dialog; opened again, Ctrl+W closes it. The arcade
        # plays on.
        xdotool("key", "Escape")
        wait_until_closed("Escape")
        focus_arcade_window()
        xdotool("key", "ctrl+comma")
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Stick Controls$"],
                               capture_output=True, text=True, timeout=PATIENCE, check=True)
        xdotool("windowfocus", "--sync", found.stdout.split()[0])
        xdotool("key", "ctrl+w")
        wait_until_closed("Ctrl+W")
        self.assertIsNone(arcade.process.poll(), arcade.lines)
        self.assertFalse([line for line in arcade.lines if "CRITICAL" in line or "WARNING" in line],
                         arcade.lines)


if __name__ == "__main__":
    harness.main()
