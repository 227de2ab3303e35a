#!/usr/bin/env python3
"""End-to-end test of the debug panel's report line, as the stick's reports change it.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import unittest

import harness
from harness import CONNECTED, Arcade, ArcadePage, messages_starting, replay_file, report


class ReportLine(unittest.TestCase):
    """The panel's report line, as the stick's reports change it."""

    def test_the_report_line_follows_each_report_the_stick_sends(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        sent = [(0x10, 0x00), (0x00, 0x04), (0x60, 0x11)]
        # Far enough apart that the page sees each line; the last one stays until the test ends.
        replay = replay_file("".join("500 report %s\n" % report(b4, b5) for b4, b5 in sent) + "600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.addCleanup(arcade.stop)
        expected = ["reports: %d   b4=%s b5=%s" % (count, format(b4, "08b"), format(b5, "08b"))
                    for count, (b4, b5) in enumerate(sent, 1)]

        def lines_seen():
            seen = []
            for record in page.ordered("hud"):
                line = record.get("raw")
                if line is not None and (not seen or seen[-1] != line):
                    seen.append(line)
            return seen

        page.wait_for(lambda: lines_seen()[-1:] == expected[-1:], "the report line of the last report")
        self.assertEqual(lines_seen(), ["reports: 0"] + expected)
        self.assertEqual(page.panel(), ("block", "stick: " + CONNECTED))
        self.assertEqual(len(messages_starting(arcade, "arcade loaded: ")), 1)


if __name__ == "__main__":
    harness.main()
