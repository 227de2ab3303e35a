#!/usr/bin/env python3
"""End-to-end test of the keyboard in the arcade's window: F1 toggles the debug panel, other keys reach
the page, and Ctrl+W quits, remembering the window's frame.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import unittest

import harness
from harness import (CONNECTED, PATIENCE, Arcade, ArcadePage, focus_arcade_window, messages_starting,
                     replay_file, xdotool)


class Keyboard(unittest.TestCase):
    def test_f1_toggles_the_overlay_other_keys_reach_the_page_and_ctrl_w_quits(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")  # a stick that stays plugged in, and never presses
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.addCleanup(arcade.stop)
        page.wait_for(lambda: page.ordered("loaded"), "the page")
        arcade.wait_for_message("arcade loaded: ")
        arcade.wait_for_message("stick: CONNECTED")
        focus_arcade_window()

        # The stick was connected before the page was ready: the panel shows it without a key pressed.
        page.wait_for(lambda: page.panel() == ("block", "stick: " + CONNECTED), "the panel with the status")
        xdotool("key", "F1")
        arcade.wait_for_message("debug panel hidden")
        page.wait_for(lambda: page.panel()[0] == "none", "the panel hidden")
        xdotool("key", "F1")
        arcade.wait_for_message("debug panel shown")
        page.wait_for(lambda: page.panel()[0] == "block", "the panel shown again")
        xdotool("key", "shift+F1")
        arcade.wait_for_message("debug panel hidden", count=2)
        self.assertEqual(messages_starting(arcade, "debug panel "), ["debug panel hidden", "debug panel shown", "debug panel hidden"])

        xdotool("key", "a")
        page.wait_for(lambda: ("keydown", "a") in page.keys(), "the a key in the page")
        self.assertNotIn("F1", [key for _, key in page.keys()])

        xdotool("key", "ctrl+w")
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        # Closing remembered the window's frame in the settings file.
        with open(os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")) as settings:
            remembered = settings.read()
        self.assertIn("[Kelvora Arcade Window]", remembered)
        self.assertIn("width=1280", remembered)
        self.assertIn("maximized=false", remembered)


if __name__ == "__main__":
    harness.main()
