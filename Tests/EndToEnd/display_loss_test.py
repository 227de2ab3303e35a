#!/usr/bin/env python3
"""End-to-end test of an X server that goes away under the application: it ends with the stick given
back and the window's frame saved.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import subprocess
import time
import unittest

import harness
from harness import PATIENCE, emulated_stick_arcade, report


class PrivateXServer:
    """An X server of the test's own, which it may kill without disturbing other tests."""

    def __init__(self):
        reader, writer = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp",
                                         "-screen", "0", "1280x900x24"], pass_fds=(writer,),
                                        stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader) as numbers:
            self.display = ":" + numbers.readline().strip()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(PATIENCE)


class DisplayLoss(unittest.TestCase):
    def test_a_lost_x_server_ends_it_with_the_stick_given_back_and_the_frame_saved(self):
        server = PrivateXServer()
        self.addCleanup(server.kill)
        page, arcade = emulated_stick_arcade(
            self, environment_overrides={"DISPLAY": server.display},
            settings="[KelvoraVeredeDazezurWindow]\nwidth=900\nheight=600\nmaximized=false\n")
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")
        arcade.tell_stick("report " + report(b4=0x20))
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        # The player made the window larger before the display went away.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$", "windowsize", "1000", "700"],
                       env=dict(os.environ, DISPLAY=server.display), timeout=PATIENCE, check=True)
        settings = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        arcade.tell_stick("counts")
        before = arcade.stick_counts()
        time.sleep(0.5)  # the resize reaches the application
        server.kill()

        arcade.wait_for_message("the display is gone: closing")
        arcade.process.stdin.close()  # the emulated stick's host reports its counts once the application is gone
        self.assertEqual(arcade.process.wait(PATIENCE), 1, arcade.lines)
        self.assertEqual(arcade.stick_counts(), (before[0] + 1, before[1] + 1))
        with open(settings) as file:
            self.assertIn("width=1000\nheight=700\n", file.read())


if __name__ == "__main__":
    harness.main()
