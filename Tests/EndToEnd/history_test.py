#!/usr/bin/env python3
"""End-to-end tests of the input history: View and Menu held for half a second, then X, start and stop
it; a replay with known timing gives its rows (numpad notation, the keys held, the frames each was held)
and a latency for each press that is above nothing and below the replay's own gaps.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import re
import unittest

import harness
from harness import Arcade, ArcadePage, messages_starting, replay_file, report

VIEW_MENU = 0x0C  # View sends [, Menu Escape
X = 0x40  # alone, sends x; after the chord, the input history
B = 0x20  # sends z
DOWN, RIGHT = 0x02, 0x08
GAP = 200  # milliseconds between the replay's reports of the motion: 12 frames


def shortcut_x():
    return ["300 report " + report(b4=VIEW_MENU), "700 report " + report(b4=VIEW_MENU | X),
            "50 report " + report(b4=VIEW_MENU), "50 report " + report()]


def history_replay():
    # A quarter-circle forward and a kick (2, 3, 6 with z), then neutral, between two shortcuts.
    return replay_file("\n".join(
        shortcut_x() + [
            "500 report " + report(b5=DOWN),
            "%d report " % GAP + report(b5=DOWN | RIGHT),
            "%d report " % GAP + report(b4=B, b5=RIGHT),
            "%d report " % GAP + report(),
            "600 report " + report(),
        ] + shortcut_x() + ["300 quit"]) + "\n")


ROW = re.compile(r"^(\d) (\S)  (.{18}) +(\d+)f(?:  +(-|\d+\.\d\d) ms)?$")


def rows_of(record):
    """Each row of a history the page showed: (digit, arrow, keys, frames, latency in ms or None)."""
    rows = []
    for line in record["rows"].split("\n"):
        match = ROW.match(line)
        if not match:
            raise AssertionError("not a history row: %r" % line)
        digit, arrow, keys, frames, latency = match.groups()
        rows.append((int(digit), arrow, keys.strip(), int(frames),
                     None if latency in (None, "-") else float(latency)))
    return rows


class InputHistory(unittest.TestCase):
    def test_the_x_shortcut_shows_the_history_of_a_replay_with_its_frames_and_latencies(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = history_replay()
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.assertEqual(arcade.wait(), 0, arcade.lines)

        self.assertEqual(messages_starting(arcade, "stick shortcut: "),
                         ["stick shortcut: start or stop the input history"] * 2)
        self.assertEqual(messages_starting(arcade, "input history "),
                         ["input history shown", "input history hidden"])
        records = page.ordered("history")
        shown = [r for r in records if r["display"] == "block"]
        self.assertTrue(shown, records)
        self.assertEqual(records[-1]["display"], "none")

        # The history as it was once the motion was over, before the second shortcut's keys went down.
        after = [r for r in shown if rows_of(r)[0][:3] == (5, "\u2022", "") and
                 any(row[:3] == (6, "\u2192", "z") for row in rows_of(r))]
        self.assertTrue(after, [r["rows"] for r in shown])
        rows = rows_of(after[-1])
        motion = [row[:3] for row in rows[1:4]]
        self.assertEqual(motion, [(6, "\u2192", "z"), (3, "\u2198", ""), (2, "\u2193", "")], rows)
        for row in rows[1:4]:
            # 200 ms at 60 frames a second: 12, give or take one, or more on a loaded machine, where
            # the replay's next report can come late (never early).
            self.assertIn(row[3], range(11, 19), row)
        # The shortcut that opened it: its keys went down (the page got them), then up before it ran.
        self.assertEqual(rows[5][:3], (5, "\u2022", "Escape ["), rows)

        # Each press's latency, from its report's arrival to its firing in the page: more than nothing,
        # less than the replay's own gaps.
        latencies = [row[4] for row in rows[1:4]]
        for latency in latencies:
            self.assertIsNotNone(latency, rows)
            self.assertGreater(latency, 0.0)
            self.assertLess(latency, GAP)
        figures = after[-1]["figures"]
        match = re.match(r"report rate (\d+) Hz\npress latency p50 (\d+\.\d\d) ms  p99 (\d+\.\d\d) ms  "
                         r"\((\d+) presses\)$", figures)
        self.assertTrue(match, figures)
        rate, p50, p99, presses = int(match[1]), float(match[2]), float(match[3]), int(match[4])
        self.assertGreaterEqual(presses, 4)  # the chord's and the motion's
        self.assertTrue(0.0 < p50 <= p99 < GAP, figures)
        self.assertTrue(1 <= rate <= 10, figures)  # a report every 200 ms or so


if __name__ == "__main__":
    harness.main()
