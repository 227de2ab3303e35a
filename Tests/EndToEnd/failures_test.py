#!/usr/bin/env python3
"""End-to-end tests of what stops the application or keeps it waiting: an unreachable arcade, bad
addresses, replay lines and settings, and the --help and --version it answers.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import PATIENCE, Arcade, replay_file


class Failures(unittest.TestCase):
    def test_an_unreachable_arcade_is_logged_and_the_application_keeps_running(self):
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", "http://127.0.0.1:39999/", "--replay", replay)
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("load failed: ")
        time.sleep(0.5)  # it stays up: nothing to wait for but the absence of an exit
        self.assertIsNone(arcade.process.poll(), arcade.lines)
        self.assertFalse([m for m in arcade.messages() if m.startswith("arcade loaded: ")])

    def test_bad_addresses_and_replay_lines_stop_before_any_window(self):
        bad_replay = replay_file("10 report 20 00\n20 jump\n")
        self.addCleanup(os.unlink, bad_replay)
        fifo = os.path.join(tempfile.mkdtemp(prefix="kelvora-fifo-"), "replay")
        os.mkfifo(fifo)
        self.addCleanup(shutil.rmtree, os.path.dirname(fifo), True)
        cases = [
            (["--url", "ftp://arcade.example/"], "--url \"ftp://arcade.example/\""),
            (["--url", "arcade.example"], "is no file, and names no scheme such as https://"),
            (["--replay", bad_replay], bad_replay + ":2: unknown command \"jump\""),
            (["--replay", "/nonexistent/replay.txt"], "cannot read the replay file"),
            (["--replay", "/dev/zero"], "\"/dev/zero\" is not a regular file"),
            (["--replay", fifo], "is not a regular file"),
            (["--record", "/nonexistent/recording.txt"], "cannot record to \"/nonexistent/recording.txt\": No such file"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                run = subprocess.run([harness.BINARY] + arguments, capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(expected, run.stderr)
                self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)

    def test_a_bad_setting_opens_the_demo_arcade_and_names_the_setting_and_its_value(self):
        # A launcher shows no standard error: the window opens with the default, the panel says why.
        arcade = Arcade(settings="[Kelvora Arcade]\narcade-url=www.arcade.example\nrendering=fast\n")
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("arcade loaded: kelvora-demo://")
        problems = [line for line in arcade.lines if line.startswith("kelvora-arcade: the setting ")]
        self.assertEqual(len(problems), 2, arcade.lines)
        self.assertIn("arcade-url", problems[0])
        self.assertIn("\"www.arcade.example\"", problems[0])
        self.assertIn("(opening the demo arcade)", problems[0])
        self.assertIn("\"fast\"", problems[1])
        self.assertIn("(drawing as auto)", problems[1])

    def test_help_and_version(self):
        run = subprocess.run([harness.BINARY, "--version"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, r"^kelvora-arcade \S+\n$")
        run = subprocess.run([harness.BINARY, "--help"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)
        for option in ["--url", "--replay", "--record", "--version", "--help"]:
            self.assertIn(option, run.stdout)


if __name__ == "__main__":
    harness.main()
