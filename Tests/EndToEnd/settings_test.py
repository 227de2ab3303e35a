#!/usr/bin/env python3
"""End-to-end tests of the settings file: a file that does not read, the arcade and the window's size
it gives, and the key maps of each origin.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import subprocess
import unittest

import harness
from harness import PATIENCE, Arcade, ArcadePage, replay_file, report


class Settings(unittest.TestCase):
    def test_a_settings_file_that_does_not_read_is_named_shown_and_left_as_it_was(self):
        written = "[Kelvora Arcade]\narcade-url=http://127.0.0.1:1/\nthis line is no key\n# mine\n"
        host = os.environ.get("KELVORA_EMULATED_STICK_HOST")
        if not host:
            self.skipTest("no emulated stick host was built")
        page = ArcadePage()
        self.addCleanup(page.close)
        arcade = Arcade("--url", page.url, settings=written,
                        prefix=(os.environ["KELVORA_UMOCKDEV_WRAPPER"], host, "--unplugged", "--"))
        self.addCleanup(arcade.stop)
        path = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        # With no stick there is no status change after the first: the notice stays in the panel. Any
        # page can read the panel: it names the file, not where it is (nor the user), and quotes nothing.
        page.wait_for(lambda: ((page.panel() or (None, None))[1] or "").startswith("settings.ini line 3: "),
                      "the problem in the panel")
        shown = page.panel()[1]
        self.assertNotIn(arcade.home, shown)
        self.assertNotIn("this line is no key", shown)
        problems = [line for line in arcade.lines if line.startswith("kelvora-arcade: " + path + ":3: ")]
        self.assertEqual(len(problems), 1, arcade.lines)
        arcade.process.stdin.close()  # closes as the window would, which saves the frame if it can
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        with open(path) as file:
            self.assertEqual(file.read(), written)

    def test_the_settings_file_gives_the_arcade_and_the_window_size(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--replay", replay, settings="[Kelvora Arcade]\narcade-url=%s\n"
                        "[KelvoraVeredeDazezurWindow]\nwidth=1100\nheight=700\nmaximized=false\n" % page.url)
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("arcade loaded: " + page.url)
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$",
                                "getwindowgeometry", "--shell"],
                               capture_output=True, text=True, timeout=PATIENCE, check=True)
        geometry = dict(line.split("=", 1) for line in found.stdout.split())
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), ("1100", "700"), found.stdout)


class KeyMaps(unittest.TestCase):
    def test_each_origin_gets_its_own_map_after_a_navigation_and_lines_not_taken_are_named(self):
        first, second = ArcadePage(), ArcadePage()
        self.addCleanup(first.close)
        self.addCleanup(second.close)
        origin = second.url.rstrip("/")
        settings = ("# mine\n[Keys]\nA=a\nJump=Space\nLeft=Left\n\n[Keys %s]\nA=Enter\nB=\nopposites=neutral\n"
                    % origin)
        both_ways = report(b5=0x0C)  # left and right on the d-pad
        replay = replay_file("\n".join([
            "300 report " + report(b4=0x10), "50 report " + report(),  # A, then the page goes to the second
            "3000 report " + report(b4=0x10), "50 report " + report(),
            "50 report " + report(b4=0x20), "50 report " + report(),  # B sends nothing there
            "50 report " + both_ways, "50 report " + report(),  # neither direction while both are held
            "300 quit"]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", first.url + "?go=" + second.url, "--replay", replay, settings=settings)
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        self.assertEqual(first.keys(), [("keydown", "a"), ("keyup", "a")])
        self.assertEqual(second.keys(), [("keydown", "Enter"), ("keyup", "Enter")])
        messages = arcade.messages()
        self.assertLess(messages.index("key map: [Keys]"), messages.index("key map: [Keys %s]" % origin))
        path = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        refused = [line for line in arcade.lines if line.startswith("kelvora-arcade: " + path + ":")]
        self.assertEqual(refused, [
            "kelvora-arcade: %s:4: unknown stick control \"Jump\" (A, B, X, Y, LB, RB, LT, RT, View, Menu, Sync, "
            "LS, RS, Up, Down, Left, Right, opposites, opposites-horizontal, opposites-vertical, mode, repeat, shortcuts or "
            "min-hold) (the rest "
            "of the key map applies)" % path,
            "kelvora-arcade: %s:5: unknown key \"Left\" for Left (a key name such as Space, Enter, a, 5, ArrowUp, "
            "F5, or nothing for none) (the rest of the key map applies)" % path])


if __name__ == "__main__":
    harness.main()
