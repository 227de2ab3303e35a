#!/usr/bin/env python3
"""End-to-end test of the arcade window as a player uses it from the keyboard, under a window manager
(openbox, which the test starts on its own X server): F11 and Escape, --fullscreen, fullscreen
remembered in the settings file, and the key that completes one of the application's shortcuts never
reaching the page.

Run with the binary as the first argument, under an X server of its own (xvfb-run -a): the window manager
takes every window of that display."""

import os
import subprocess
import time
import unittest

import harness
from harness import PATIENCE, Arcade, ArcadePage, focus_arcade_window, replay_file, xdotool

SCREEN = (1600, 1000)


def window_size():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$"],
                           capture_output=True, text=True, timeout=PATIENCE, check=True)
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found.stdout.split()[0]],
                              capture_output=True, text=True, timeout=PATIENCE, check=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def wait_until(condition, what):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        time.sleep(1)  # openbox takes the display before any window maps

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.terminate()
        cls.window_manager.wait(PATIENCE)

    def start(self, *arguments, settings=None):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay, *arguments, settings=settings)
        self.addCleanup(arcade.stop)
        page.wait_for(lambda: page.ordered("loaded"), "the page")
        arcade.wait_for_message("arcade loaded: ")
        focus_arcade_window()
        return page, arcade

    def test_f11_and_escape_toggle_fullscreen_which_the_next_start_remembers(self):
        page, arcade = self.start()
        self.assertNotEqual(window_size(), SCREEN)
        xdotool("key", "F11")
        arcade.wait_for_message("fullscreen")
        wait_until(lambda: window_size() == SCREEN, "the window to fill the screen")
        xdotool("key", "Escape")
        arcade.wait_for_message("fullscreen left")
        wait_until(lambda: window_size() != SCREEN, "the window to leave fullscreen")
        # The keyboard's Escape left fullscreen; the page never saw it.
        xdotool("key", "a")
        page.wait_for(lambda: ("keydown", "a") in page.keys(), "the a key in the page")
        self.assertNotIn("Escape", [key for _, key in page.keys()])

        xdotool("key", "F11")
        wait_until(lambda: window_size() == SCREEN, "fullscreen again")
        xdotool("key", "ctrl+w")
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        with open(os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")) as file:
            remembered = file.read()
        self.assertIn("fullscreen=true", remembered)

        _, again = self.start(settings=remembered)
        wait_until(lambda: window_size() == SCREEN, "the next start in fullscreen")
        self.assertFalse([line for line in again.lines if "CRITICAL" in line or "WARNING" in line], again.lines)

    def test_the_fullscreen_option_starts_in_fullscreen(self):
        _, arcade = self.start("--fullscreen")
        wait_until(lambda: window_size() == SCREEN, "the window to fill the screen")
        xdotool("key", "F11")
        arcade.wait_for_message("fullscreen left")


    def test_the_key_that_completes_a_shortcut_never_reaches_the_page(self):
        page, arcade = self.start()
        xdotool("key", "ctrl+comma")
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Stick Controls"], capture_output=True,
                       timeout=PATIENCE, check=True)
        xdotool("key", "ctrl+w")  # closes Stick Controls; its w is let go over the arcade's window
        focus_arcade_window()
        xdotool("key", "b")
        page.wait_for(lambda: ("keyup", "b") in page.keys(), "the b key in the page")
        # Neither the comma's press nor its release, nor the w's, reached the page; b did, both ways.
        self.assertEqual([event for event in page.keys() if event[1] in (",", "w")], [], arcade.lines)
        self.assertIn(("keydown", "b"), page.keys())


if __name__ == "__main__":
    harness.main()
