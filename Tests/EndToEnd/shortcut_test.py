#!/usr/bin/env python3
"""End-to-end tests of the stick's shortcuts: View and Menu held for half a second, then A, show or hide
the debug panel; no key of the shortcut reaches the page and none stays down. With shortcuts=off the
same presses are keys.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import unittest

import harness
from harness import Arcade, ArcadePage, messages_starting, replay_file, report

VIEW_MENU = 0x0C  # View sends [, Menu Escape
A = 0x10  # sends Space


def chord_then_a():
    return replay_file("\n".join([
        "300 report " + report(b4=VIEW_MENU),
        "700 report " + report(b4=VIEW_MENU | A),
        "50 report " + report(b4=VIEW_MENU),
        "50 report " + report(),
        "50 report " + report(b4=A),
        "50 report " + report(),
        "300 quit",
    ]) + "\n")


class Shortcuts(unittest.TestCase):
    def play(self, settings=None):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = chord_then_a()
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay, settings=settings)
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        return page, arcade

    def test_view_and_menu_then_a_toggle_the_panel_and_leave_no_key_down(self):
        page, arcade = self.play()
        keys = page.keys()
        self.assertEqual(sorted(keys[:2]), [("keydown", "Escape"), ("keydown", "[")])
        self.assertEqual(sorted(keys[2:4]), [("keyup", "Escape"), ("keyup", "[")])
        # A went down only once the shortcut was let go.
        self.assertEqual(keys[4:], [("keydown", " "), ("keyup", " ")])
        self.assertEqual(messages_starting(arcade, "stick shortcut: "),
                         ["stick shortcut: show or hide the debug panel"])
        self.assertEqual(len(messages_starting(arcade, "debug panel ")), 1)

    def test_with_shortcuts_off_the_same_presses_are_keys(self):
        page, arcade = self.play(settings="[Keys]\nshortcuts=off\n")
        keys = page.keys()
        self.assertEqual(sorted(keys[:2]), [("keydown", "Escape"), ("keydown", "[")])
        self.assertEqual(keys[2:4], [("keydown", " "), ("keyup", " ")])
        self.assertEqual(sorted(keys[4:6]), [("keyup", "Escape"), ("keyup", "[")])
        self.assertEqual(keys[6:], [("keydown", " "), ("keyup", " ")])
        self.assertEqual(messages_starting(arcade, "stick shortcut: "), [])
        self.assertEqual(messages_starting(arcade, "debug panel "), [])


if __name__ == "__main__":
    harness.main()
