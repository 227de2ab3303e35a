#!/usr/bin/env python3
"""End-to-end tests of a replay file: its presses and plugs reach the page in order, it waits for the
first page, and a long one plays in the memory of a short one.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import sys
import time
import unittest

import harness
from harness import Arcade, ArcadePage, replay_file, report


class Replay(unittest.TestCase):
    def test_presses_reach_the_page_in_order_and_an_unplug_releases_what_is_held(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("\n".join([
            "# space, then x and z together, then shift held through an unplug",
            "300 report " + report(b4=0x10),
            "50 report " + report(),
            "50 report " + report(b4=0x60),
            "50 report " + report(),
            "50 report " + report(b5=0x10),
            "100 unplug",
            "300 plug",
            "2500 report " + report(b4=0x80),
            "50 report " + report(),
            "200 quit",
        ]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.assertEqual(arcade.wait(), 0, arcade.lines)

        self.assertEqual(page.keys(), [
            ("keydown", " "), ("keyup", " "),
            ("keydown", "x"), ("keydown", "z"), ("keyup", "x"), ("keyup", "z"),
            ("keydown", "Shift"), ("keyup", "Shift"),
            ("keydown", "c"), ("keyup", "c"),
        ])
        space = page.ordered("key")[0]
        self.assertEqual((space["code"], space["keyCode"], space["which"]), ("Space", 32, 32))

        messages = arcade.messages()
        self.assertTrue(messages[0].startswith("Kelvora Arcade "), messages)
        self.assertIn(" starting (", messages[0])
        for expected in ["arcade loaded: " + page.url,
                         "stick: CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)",
                         "power-on sent (5 bytes)",
                         "stick released: stick unplugged",
                         "stick: searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)"]:
            self.assertIn(expected, messages)
        self.assertEqual(messages.count("stick: CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)"), 2)
        # The unplug comes after the stick's shift went down, and the claim comes back after the plug.
        self.assertLess(messages.index("stick released: stick unplugged"),
                        len(messages) - 1 - messages[::-1].index("stick: CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)"))


    def test_the_replay_starts_when_the_first_page_has_loaded_however_long_that_takes(self):
        page = ArcadePage(first_answer_after=3.0)
        self.addCleanup(page.close)
        # Played from launch, the press would come before the page could take it, and be dropped.
        replay = replay_file("0 report %s\n30 report %s\n300 quit\n" % (report(b4=0x10), report()))
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        self.assertEqual(page.keys(), [("keydown", " "), ("keyup", " ")])

    def test_a_hundred_megabyte_replay_plays_in_the_memory_of_a_short_one(self):
        comments = "# " + "n" * (60 * 1024) + "\n"
        short = "0 report %s\n30 report %s\n" % (report(b4=0x10), report())
        peaks = {}
        for name, padding in (("short", 0), ("long", 100 * 1024 * 1024 // len(comments))):
            path = replay_file(short + comments * padding + "1500 quit\n")
            self.addCleanup(os.unlink, path)
            page = ArcadePage()
            self.addCleanup(page.close)
            arcade = Arcade("--url", page.url, "--replay", path)
            peak = 0
            while arcade.process.poll() is None:
                try:
                    with open("/proc/%d/status" % arcade.process.pid) as status:
                        peak = max([peak] + [int(line.split()[1]) for line in status if line.startswith("VmHWM:")])
                except (FileNotFoundError, ProcessLookupError, ValueError):
                    pass
                time.sleep(0.05)
            self.assertEqual(arcade.wait(), 0, arcade.lines)
            self.assertEqual(page.keys(), [("keydown", " "), ("keyup", " ")], name)
            peaks[name] = peak
        print("replay_peak_kib_short: %d\nreplay_peak_kib_100mb: %d" % (peaks["short"], peaks["long"]),
              file=sys.stderr)
        self.assertLess(peaks["long"] - peaks["short"], 32 * 1024, peaks)


if __name__ == "__main__":
    harness.main()
