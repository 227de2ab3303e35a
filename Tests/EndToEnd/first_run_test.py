#!/usr/bin/env python3
"""End-to-end tests of what a player sees in the first minutes: the panel, failed loads, links that
lead nowhere, and one window however often it is launched.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import signal
import subprocess
import time
import unittest

import harness
from harness import (CONNECTED, HERE, PATIENCE, SEARCHING, Arcade, ArcadePage, SessionBus,
                     emulated_stick_arcade, messages_starting, press_until, replay_file, report)


def launch_beside(first, url):
    """A second launch of the application, in the first one's session, asking for the address."""
    return subprocess.run([harness.BINARY, "--url", url], env=first.environment, capture_output=True, text=True,
                          timeout=PATIENCE)


class FirstRun(unittest.TestCase):
    """What a player sees in the first minutes: the panel, failed loads, one window."""

    def test_the_panel_shows_the_connected_stick_after_the_first_load_and_after_a_reload(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")  # the stick is there from the start
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url + "?then=reload", "--replay", replay)
        self.addCleanup(arcade.stop)
        shown = ("block", "stick: " + CONNECTED)
        page.wait_for(lambda: any((r["display"], r["status"]) == shown for r in page.ordered("hud")
                                  if r["load"] == 1), "the panel on the first page")
        page.wait_for(lambda: page.ordered("loaded")[-1]["load"] == 2, "the reload")
        page.wait_for(lambda: [(r["display"], r["status"]) for r in page.ordered("hud") if r["load"] == 2][-1:]
                      == [shown], "the panel back after the reload")
        self.assertEqual(messages_starting(arcade, "debug panel "), [])  # nobody pressed F1
        self.assertEqual(len(messages_starting(arcade, "arcade loaded: ")), 2)
        # One name everywhere: the X11 class and instance are the application ID, which names the
        # desktop file, its icon and the class the launcher expects.
        for option in ("--class", "--classname"):
            found = subprocess.run(["xdotool", "search", option, "^org\\.kelvora\\.Arcade$"],
                                   capture_output=True, text=True, timeout=PATIENCE)
            self.assertTrue(found.stdout.split(), option)
        desktop = os.path.join(HERE, "..", "..", "packaging", "desktop", "org.kelvora.Arcade.desktop")
        with open(desktop) as entry:
            lines = entry.read().splitlines()
        for line in ("Icon=org.kelvora.Arcade", "StartupWMClass=org.kelvora.Arcade"):
            self.assertIn(line, lines)

    def test_a_password_in_the_address_is_never_logged(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url.replace("//", "//player:secret@"), "--replay", replay)
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("arcade loaded: ")
        self.assertIn("arcade loaded: " + page.url, arcade.messages())
        self.assertFalse([line for line in arcade.lines if "secret" in line], arcade.lines)

    def test_with_no_stick_the_panel_says_searching(self):
        page, arcade = emulated_stick_arcade(self, "--unplugged")
        page.wait_for(lambda: page.panel() == ("block", "stick: " + SEARCHING), "the panel saying searching")
        self.assertFalse(messages_starting(arcade, "stick: CONNECTED"))

    def test_links_that_lead_nowhere_leave_the_game_running(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        # The page wanders for 2.5 s after it loads; then the stick presses A.
        replay = replay_file("4000 report " + report(b4=0x10) + "\n50 report " + report() + "\n600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url + "?then=wander", "--replay", replay)
        self.addCleanup(arcade.stop)
        page.wait_for(lambda: page.ordered("wandered"), "the page to follow its links")
        page.wait_for(lambda: page.keys() == [("keydown", " "), ("keyup", " ")], "the stick's A in the game")
        self.assertEqual([r["load"] for r in page.ordered("loaded")], [1])  # never replaced
        refused = messages_starting(arcade, "download refused: ")
        self.assertEqual(refused, ["download refused: " + page.url + name
                                   for name in ("download", "unknown-type", "file.txt")])
        self.assertEqual(len(messages_starting(arcade, "load failed: ")), 1, arcade.messages())
        self.assertEqual(len(messages_starting(arcade, "arcade loaded: ")), 1, arcade.messages())

    def test_a_failed_first_load_shows_the_error_page_whose_retry_loads_the_arcade(self):
        closed = ArcadePage()
        port = closed.server.server_address[1]
        closed.close()  # nothing listens there until the retry
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        url = "http://127.0.0.1:%d/" % port
        arcade = Arcade("--url", url, "--replay", replay)
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("load failed: ")
        page = ArcadePage(port)
        self.addCleanup(page.close)
        time.sleep(0.5)  # the error page is a load of its own
        self.assertFalse(messages_starting(arcade, "arcade loaded: "), arcade.messages())
        # Retry has the focus once the error page is up; press it until the arcade comes.
        press_until(lambda: page.ordered("loaded"), "Return")
        arcade.wait_for_message("arcade loaded: " + url)

    def test_a_blocked_first_load_is_a_failed_load_not_a_blank_arcade(self):
        replay = replay_file("600000 quit\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", "http://127.0.0.1:6000/", "--replay", replay)  # a port WebKit refuses
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("load failed: ")
        # Retry on the error page, once it is up: refused again.
        press_until(lambda: len(messages_starting(arcade, "load failed: ")) >= 2, "Return")
        self.assertFalse(messages_starting(arcade, "arcade loaded: "), arcade.messages())

    def first_launch(self):
        """The arcade and its page, launched first on a private session bus, once the page has loaded."""
        bus = SessionBus()
        self.addCleanup(bus.close)
        page = ArcadePage()
        self.addCleanup(page.close)
        first = Arcade("--url", page.url, bus=bus.address)
        self.addCleanup(first.stop)
        first.wait_for_message("arcade loaded: " + page.url)
        return page, first

    def test_a_second_launch_hands_its_address_to_the_first_and_exits(self):
        page, first = self.first_launch()
        second = launch_beside(first, page.url + "?second")
        self.assertEqual(second.returncode, 0, second.stderr)
        first.wait_for_message("another launch opens " + page.url + "?second")
        first.wait_for_message("arcade loaded: " + page.url + "?second")
        windows = subprocess.run(["xdotool", "search", "--name", "^Kelvora Arcade$"],
                                 capture_output=True, text=True, timeout=PATIENCE).stdout.split()
        self.assertEqual(len(windows), 1, windows)
        self.assertIsNone(first.process.poll())

    def test_a_second_launch_against_a_stopped_first_one_says_so_soon_and_exits(self):
        page, first = self.first_launch()
        os.kill(first.process.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            second = launch_beside(first, page.url + "?second")
            waited = time.monotonic() - started
        finally:
            os.kill(first.process.pid, signal.SIGCONT)
        self.assertEqual(second.returncode, 1, second.stderr)
        # It waits a few seconds for an answer; without a bound of its own it would wait 25.
        self.assertLess(waited, 12, second.stderr)
        pid = str(first.process.pid)
        self.assertEqual(second.stderr.splitlines(), [
            "kelvora-arcade: the running Kelvora Arcade (process %s) does not answer. If it was stopped, "
            "`kill -CONT %s` lets it go on; `kill -9 %s` ends it. Then start Kelvora Arcade again."
            % (pid, pid, pid)])
        # Let go on, the first one takes the next launch as before.
        again = launch_beside(first, page.url + "?again")
        self.assertEqual(again.returncode, 0, again.stderr)
        first.wait_for_message("another launch opens " + page.url + "?again")
        self.assertNotIn("another launch opens " + page.url + "?second", first.messages())


if __name__ == "__main__":
    harness.main()
