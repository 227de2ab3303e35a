#!/usr/bin/env python3
"""End-to-end tests of the kelvora-arcade binary on Wayland, in weston's headless compositor.

Run with the binary as the first argument. The test starts its own weston, with a runtime folder of its
own (mode 0700) and a socket name of its own; the application gets GDK_BACKEND=wayland and no DISPLAY.

A headless weston has no seat: no key press reaches a window there, so F1 from the keyboard is tested on
X (keyboard_test.py). Here the panel is toggled through the View menu's action, as a menu click would,
by asking the application over its session bus (GApplication exports its actions there)."""

import ast
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import (CONNECTED, PATIENCE, Arcade, ArcadePage, SessionBus, emulated_stick_arcade, messages_starting,
                     replay_file, report)

OBJECT_PATH = "/org/kelvora/Arcade"  # the application ID as a path, where GApplication exports its actions
# GTK asks a seatless compositor for its keyboard once; nothing the application does.
SEATLESS = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


class Weston:
    """weston's headless compositor on a socket of its own, in a runtime folder of its own."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kelvora-wayland-")  # made with mode 0700
        self.socket = os.path.join(self.runtime, "kelvora-wayland-%d" % os.getpid())
        environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
            environment.pop(name, None)
        self.log_path = os.path.join(self.runtime, "weston.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--no-config",
             "--idle-time=0", "--socket=" + os.path.basename(self.socket)],
            env=environment, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + PATIENCE
        while not self._listening():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("weston did not start: " + self.output())
            time.sleep(0.05)

    def _listening(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(self.socket)
                return True
            except OSError:
                return False

    def output(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


compositor = None
display = None


def setUpModule():
    global compositor, display
    compositor = Weston()
    display = os.environ.pop("DISPLAY", None)  # no way back to X for any run here


def tearDownModule():
    if display is not None:
        os.environ["DISPLAY"] = display
    if compositor:
        compositor.close()


def wayland_arcade(*arguments, **options):
    """A run of the application as a client of the compositor, in its session's runtime folder (where
    the web process's sandbox finds the compositor's socket)."""
    return Arcade(*arguments, environment_overrides={
        "XDG_RUNTIME_DIR": compositor.runtime, "WAYLAND_DISPLAY": os.path.basename(compositor.socket),
        "GDK_BACKEND": "wayland"}, **options)


def gdbus(bus, *arguments):
    run = subprocess.run(["gdbus", "call", "--session"] + list(arguments), capture_output=True, text=True,
                         timeout=PATIENCE, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address))
    if run.returncode != 0:
        raise AssertionError("gdbus call %r failed: %s" % (arguments, run.stderr))
    return run.stdout.strip()


def bus_name_of(bus, pid):
    """The unique name the process with this pid holds on the bus (a replay run owns no well-known name)."""
    daemon = ("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus")
    names = ast.literal_eval(gdbus(bus, *daemon, "--method", "org.freedesktop.DBus.ListNames"))[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            answer = gdbus(bus, *daemon, "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        except AssertionError:
            continue  # a connection that left meanwhile
        if int(re.fullmatch(r"\(uint32 (\d+),\)", answer).group(1)) == pid:
            return name
    raise AssertionError("process %d holds no name on the bus: %r" % (pid, names))


def activate(bus, name, action):
    gdbus(bus, "--dest", name, "--object-path", OBJECT_PATH, "--method", "org.gtk.Actions.Activate",
          action, "[]", "{}")


def critical_lines(arcade):
    return [line for line in arcade.lines if "CRITICAL" in line and SEATLESS not in line]


class Wayland(unittest.TestCase):
    def test_the_demo_arcade_loads_and_a_replay_ends_the_run_cleanly(self):
        replay = replay_file("\n".join([
            "300 report " + report(b4=0x10),
            "50 report " + report(),
            "300 quit",
        ]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = wayland_arcade("--replay", replay)  # no --url and no settings: the built-in demo arcade
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        messages = arcade.messages()
        self.assertIn("arcade loaded: kelvora-demo://arcade/index.html", messages)
        self.assertIn("stick: " + CONNECTED, messages)
        self.assertFalse(messages_starting(arcade, "load failed: "), messages)
        self.assertFalse(critical_lines(arcade), arcade.lines)

    def test_a_replay_reaches_the_page_the_view_menu_action_toggles_the_panel_and_quit_closes(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        page = ArcadePage()
        self.addCleanup(page.close)
        # A and then x and z together, and a stick that stays plugged in until the test quits.
        replay = replay_file("\n".join([
            "300 report " + report(b4=0x10),
            "50 report " + report(),
            "50 report " + report(b4=0x60),
            "50 report " + report(),
            "600000 quit",
        ]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = wayland_arcade("--url", page.url, "--replay", replay, bus=bus.address)
        self.addCleanup(arcade.stop)
        page.wait_for(lambda: len(page.keys()) >= 6, "the replayed presses")
        self.assertEqual(page.keys(), [("keydown", " "), ("keyup", " "), ("keydown", "x"), ("keydown", "z"),
                                       ("keyup", "x"), ("keyup", "z")])
        page.wait_for(lambda: page.panel() == ("block", "stick: " + CONNECTED), "the panel with the status")

        name = bus_name_of(bus, arcade.process.pid)
        activate(bus, name, "toggle-controller-debug")
        arcade.wait_for_message("debug panel hidden")
        page.wait_for(lambda: page.panel()[0] == "none", "the panel hidden")
        activate(bus, name, "toggle-controller-debug")
        arcade.wait_for_message("debug panel shown")
        page.wait_for(lambda: page.panel()[0] == "block", "the panel shown again")
        self.assertEqual(messages_starting(arcade, "debug panel "), ["debug panel hidden", "debug panel shown"])

        activate(bus, name, "quit")  # Kelvora Arcade ▸ Quit
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        # Quitting closed the window the usual way, which remembers its frame.
        with open(os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")) as settings:
            self.assertIn("[Kelvora Arcade Window]", settings.read())
        self.assertEqual(len(messages_starting(arcade, "arcade loaded: ")), 1, arcade.messages())
        self.assertFalse(critical_lines(arcade), arcade.lines)


class CompositorLoss(unittest.TestCase):
    def test_a_compositor_that_goes_away_ends_it_with_the_stick_given_back(self):
        own = Weston()  # its own, so the other tests keep theirs
        self.addCleanup(own.close)
        page, arcade = emulated_stick_arcade(self, environment_overrides={
            "XDG_RUNTIME_DIR": own.runtime, "WAYLAND_DISPLAY": os.path.basename(own.socket),
            "GDK_BACKEND": "wayland"})
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")
        arcade.tell_stick("counts")
        before = arcade.stick_counts()
        own.process.kill()
        own.process.wait(PATIENCE)
        arcade.wait_for_message("the display is gone: closing")
        arcade.process.stdin.close()  # the emulated stick's host reports its counts once the application is gone
        self.assertEqual(arcade.process.wait(PATIENCE), 1, arcade.lines)
        self.assertEqual(arcade.stick_counts(), (before[0] + 1, before[1] + 1))


if __name__ == "__main__":
    harness.main()
