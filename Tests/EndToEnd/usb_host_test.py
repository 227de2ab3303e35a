#!/usr/bin/env python3
"""End-to-end tests of the application's own libusb code against a stick that a helper process
emulates (umockdev): the claim and power-on, the stick's reports, unplug and plug, a crashed page,
and signals, each run giving the stick back to the system's own driver.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import shutil
import signal
import sys
import tempfile
import unittest
from unittest import mock

import harness
from harness import CONNECTED, HERE, PATIENCE, emulated_stick_arcade, messages_starting, press_until, report

sys.path.insert(0, os.path.join(HERE, "..", "support"))
from app_processes import web_processes  # noqa: E402

PACKAGED_RULE = "/usr/lib/udev/rules.d/70-kelvora-arcade.rules"
COPIED_RULE = "/etc/udev/rules.d/70-kelvora-arcade.rules"


def kill_web_processes(ancestor):
    """Kills with SIGKILL, as a crash would end them, the web processes under the given process; how many."""
    killed = 0
    for pid in web_processes(ancestor):
        try:
            os.kill(pid, signal.SIGKILL)
            killed += 1
        except ProcessLookupError:
            pass
    return killed


class RealUsbHost(unittest.TestCase):
    """The application's own libusb code against a stick that a helper process emulates (umockdev)."""

    def test_the_emulated_stick_is_claimed_powered_on_and_drives_the_page(self):
        page, arcade = emulated_stick_arcade(self)
        arcade.wait_for_message("8BitDo Arcade Stick (2dc8:2004) claimed: ep_in 0x81 ep_out 0x01")
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")

        arcade.tell_stick("wait-writes 1")
        self.assertEqual(arcade.process.stdout.readline().strip(), "writes: 01:0520000100")
        # One report at a time, at a player's pace: each waits until the page has seen its key.
        for count, (b4, b5) in enumerate([(0x10, 0), (0, 0), (0, 0x01), (0, 0)], start=1):
            arcade.tell_stick("report " + report(b4, b5))
            page.wait_for(lambda: len(page.keys()) >= count, "key event %d" % count)
        self.assertEqual(page.keys(), [("keydown", " "), ("keyup", " "), ("keydown", "ArrowUp"),
                                       ("keyup", "ArrowUp")])
        arcade.tell_stick("report " + report(b4=0x20))
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        arcade.tell_stick("unplug")
        arcade.wait_for_message("stick released: stick unplugged")
        page.wait_for(lambda: page.keys()[-1] == ("keyup", "z"), "z released by the unplug")
        arcade.tell_stick("plug")
        arcade.wait_for_message("power-on sent (5 bytes)", count=2)

        arcade.tell_stick("counts")
        before = arcade.stick_counts()
        # Asked to stop while it holds the stick, it closes as its window would, and gives the stick
        # back to the system's own driver on the way out.
        arcade.process.stdin.close()
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        released, reconnected = arcade.stick_counts()
        self.assertEqual((released, reconnected), (before[0] + 1, before[1] + 1))

    def test_a_crashed_page_gives_way_to_the_error_page_and_retry_brings_a_fresh_arcade(self):
        page, arcade = emulated_stick_arcade(self)
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: " + page.url)

        arcade.tell_stick("report " + report(b4=0x20))  # B (z) held through what follows
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        self.assertGreaterEqual(kill_web_processes(arcade.process.pid), 1)
        arcade.wait_for_message("the arcade stopped: its web process crashed")
        arcade.tell_stick("report " + report(b4=0x60))  # and X (x) pressed while the error page is up
        with page.condition:
            before = len(page.records)
        # Retry has the focus on the error page; press it until the arcade comes back.
        press_until(lambda: len(page.ordered("loaded")) == 2, "Return")
        arcade.wait_for_message("arcade loaded: " + page.url, count=2)

        def fresh_keys():
            """The stick's keys in the new page (the Return presses are the keyboard's)."""
            with page.condition:
                return [(r["type"], r["key"]) for r in page.records[before:]
                        if r["kind"] == "key" and r["key"] != "Enter"]

        # Nothing of the old page is held in the new one: its releases do not come, a press does.
        arcade.tell_stick("report " + report())
        arcade.tell_stick("report " + report(b4=0x10))
        page.wait_for(lambda: fresh_keys(), "a key in the new page")
        self.assertEqual(fresh_keys(), [("keydown", " ")])
        self.assertEqual(messages_starting(arcade, "the arcade stopped: "),
                         ["the arcade stopped: its web process crashed"])
        self.assertFalse(messages_starting(arcade, "dispatch "), arcade.messages())

    def test_repeated_signals_end_it_once_and_give_the_stick_back(self):
        page, arcade = emulated_stick_arcade(self)
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")
        arcade.tell_stick("counts")
        arcade.tell_stick("signals TERM,TERM,TERM,INT,HUP 40")
        before = arcade.stick_counts()
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        self.assertEqual(arcade.stick_counts(), (before[0] + 1, before[1] + 1))
        self.assertFalse([line for line in arcade.lines if "WARNING" in line or "CRITICAL" in line],
                         arcade.lines)


class StickNotice(unittest.TestCase):
    """The notice over the page about a stick the player must see to: it says what to do for how this
    copy was installed, follows the stick's state and goes once the stick is claimed."""

    def test_without_permission_then_held_elsewhere_the_notice_says_what_to_do_and_goes_at_the_claim(self):
        page, arcade = emulated_stick_arcade(self, "--open-denied")
        arcade.wait_for_message("open failed: permission denied (LIBUSB_ERROR_ACCESS) \u2014 retrying in 5 s")
        arcade.wait_for_message("stick notice: no permission to open the stick; ")
        notice = messages_starting(arcade, "stick notice: ")[-1]
        # This binary runs from its build tree: the rule to copy is the source tree's, unless this machine
        # has the rule in place already, when plugging the stick in again is what is left to do.
        for installed in (PACKAGED_RULE, COPIED_RULE):
            if os.path.exists(installed):
                self.assertIn("the rule is installed (%s): unplug the stick and plug it in again" % installed,
                              notice)
                break
        else:
            rule = os.path.realpath(os.path.join(HERE, "..", "..", "packaging", "udev", "70-kelvora-arcade.rules"))
            self.assertEqual(notice, "stick notice: no permission to open the stick; copy %s into "
                                     "/etc/udev/rules.d and reload udev's rules" % rule)
        # The debug panel keeps its one status line; no line names an error by its domain and number.
        error = "ERROR \u2014 cannot open the stick: permission denied"
        arcade.wait_for_message("stick: " + error)
        page.wait_for(lambda: page.panel() == ("block", "stick: " + error), "the panel's one status line")
        self.assertFalse([line for line in arcade.lines if "Error Domain" in line], arcade.lines)

        # The rule applied, but another program took the stick meanwhile: the notice says so instead.
        arcade.tell_stick("busy on")
        arcade.tell_stick("allow-open")
        arcade.wait_for_message("stick notice: 8BitDo Arcade Stick (2dc8:2004) is held by another program")
        arcade.tell_stick("busy off")
        arcade.wait_for_message("8BitDo Arcade Stick (2dc8:2004) claimed: ep_in 0x81 ep_out 0x01")
        arcade.wait_for_message("stick notice gone")
        page.wait_for(lambda: page.panel() == ("block", "stick: " + CONNECTED), "the panel saying connected")
        notices = messages_starting(arcade, "stick notice")
        self.assertEqual(len(notices), 3, notices)  # each change once, however often the bridge retried
        self.assertEqual(notices[-1], "stick notice gone")

    def test_an_install_into_another_prefix_names_the_rule_it_installed(self):
        # What cmake --install --prefix leaves: the binary in <prefix>/bin, the rule in
        # <prefix>/lib/udev/rules.d, where udev does not read it.
        if any(os.path.exists(installed) for installed in (PACKAGED_RULE, COPIED_RULE)):
            self.skipTest("this machine has the rule in place")
        prefix = tempfile.mkdtemp(prefix="kelvora-prefix-")
        self.addCleanup(shutil.rmtree, prefix, True)
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "lib", "udev", "rules.d"))
        binary = os.path.join(prefix, "bin", "kelvora-arcade")
        shutil.copy2(harness.BINARY, binary)
        rule = os.path.join(prefix, "lib", "udev", "rules.d", "70-kelvora-arcade.rules")
        shutil.copy(os.path.join(HERE, "..", "..", "packaging", "udev", "70-kelvora-arcade.rules"), rule)
        with mock.patch.object(harness, "BINARY", binary):
            page, arcade = emulated_stick_arcade(self, "--open-denied")
        arcade.wait_for_message("stick notice: ")
        self.assertEqual(messages_starting(arcade, "stick notice: "),
                         ["stick notice: no permission to open the stick; copy %s into /etc/udev/rules.d and "
                          "reload udev's rules" % rule])
        arcade.tell_stick("allow-open")
        arcade.wait_for_message("stick notice gone")

    def test_a_stick_held_by_another_program_has_the_notice_until_it_is_let_go(self):
        page, arcade = emulated_stick_arcade(self, "--busy")
        arcade.wait_for_message("8BitDo Arcade Stick (2dc8:2004) is held by another program (exclusive access)")
        arcade.wait_for_message("stick notice: 8BitDo Arcade Stick (2dc8:2004) is held by another program")
        arcade.wait_for_message("arcade loaded: ")
        arcade.tell_stick("busy off")
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("stick notice gone")
        # Once the stick is claimed the page gets its keys: nothing stands between them.
        arcade.tell_stick("report " + report(b4=0x10))
        page.wait_for(lambda: ("keydown", " ") in page.keys(), "Space down")


if __name__ == "__main__":
    harness.main()
