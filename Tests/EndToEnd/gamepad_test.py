#!/usr/bin/env python3
"""End-to-end test of the stick as a gamepad: a page polling it sees every change of a replay, and
no keys.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import json
import os
import unittest

import harness
from harness import Arcade, ArcadePage, replay_file, report


class Gamepad(unittest.TestCase):
    def test_a_page_polling_the_gamepad_sees_every_change_of_a_replay_and_no_keys(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("\n".join([
            "500 report " + report(b4=0x10), "100 report " + report(b4=0x10, b5=0x04), "100 report " + report(),
            "100 unplug", "300 quit"]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url + "?poll=gamepad", "--replay", replay,
                        settings="[Keys]\nmode=gamepad\n")
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        axes = [0, 0, 0, 0]
        states = [r["state"] for r in page.ordered("pad")]
        self.assertEqual(states, ["none"] + [json.dumps({"pressed": pressed, "axes": axes}, separators=(",", ":"))
                                             for pressed in ([], [0], [0, 14], [])] + ["none"])
        self.assertEqual([(r["type"], r["id"]) for r in page.ordered("padEvent")],
                         [("gamepadconnected", "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004)"),
                          ("gamepaddisconnected", "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004)")])
        self.assertEqual(page.keys(), [])


if __name__ == "__main__":
    harness.main()
