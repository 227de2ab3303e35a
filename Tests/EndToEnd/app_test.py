#!/usr/bin/env python3
"""End-to-end tests of the kelvora-arcade binary in a real X server, against a test page on loopback.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
HERE = os.path.dirname(os.path.abspath(__file__))
PATIENCE = 60.0  # seconds; a slow machine is still far quicker


class ArcadePage:
    """Serves the test page on a loopback port of its own and collects what the page posts back."""

    def __init__(self):
        self.records = []
        self.condition = threading.Condition()
        with open(os.path.join(HERE, "arcade_page.html"), "rb") as source:
            page = source.read()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with owner.condition:
                    owner.records.append(json.loads(body))
                    owner.condition.notify_all()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def ordered(self, kind):
        with self.condition:
            return [r for r in sorted(self.records, key=lambda r: r["seq"]) if r["kind"] == kind]

    def keys(self):
        return [(r["type"], r["key"]) for r in self.ordered("key")]

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + PATIENCE
        with self.condition:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("timed out waiting for " + what + "; page saw " + repr(self.records))
                self.condition.wait(remaining)


class Arcade:
    """One run of the application with a throwaway home, its log collected line by line."""

    def __init__(self, *arguments, prefix=(), settings=None):
        self.home = tempfile.mkdtemp(prefix="kelvora-app-")
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        if settings is not None:
            os.makedirs(os.path.join(self.home, "config", "kelvora-arcade"))
            with open(os.path.join(self.home, "config", "kelvora-arcade", "settings.ini"), "w") as file:
                file.write(settings)
        environment = dict(os.environ)
        environment.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                           XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                           XDG_DATA_HOME=os.path.join(self.home, "data"),
                           XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
                           GTK_A11Y="none", WEBKIT_A11Y_BUS_ADDRESS="")
        self.lines = []
        self.log_ended = False
        self.condition = threading.Condition()
        self.process = subprocess.Popen(list(prefix) + [BINARY] + list(arguments), env=environment,
                                        stdin=subprocess.PIPE if prefix else None,
                                        stdout=subprocess.PIPE if prefix else subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in iter(self.process.stderr.readline, ""):
            with self.condition:
                self.lines.append(line.rstrip("\n"))
                self.condition.notify_all()
        with self.condition:
            self.log_ended = True
            self.condition.notify_all()

    def messages(self):
        """The log messages, without time, program and tag."""
        tag = "[verede-dazezur] "
        with self.condition:
            return [line.split(tag, 1)[1] for line in self.lines if tag in line]

    def wait_for_message(self, prefix, count=1):
        deadline = time.monotonic() + PATIENCE
        with self.condition:
            while sum(1 for m in self.messages() if m.startswith(prefix)) < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.log_ended:
                    raise AssertionError("no %d× %r in the log: %r" % (count, prefix, self.lines))
                self.condition.wait(min(remaining, 0.2))

    def wait(self):
        try:
            return self.process.wait(PATIENCE)
        finally:
            self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(PATIENCE)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        shutil.rmtree(self.home, ignore_errors=True)


def xdotool(*arguments):
    subprocess.run(["xdotool"] + list(arguments), check=True, timeout=PATIENCE)


def focus_arcade_window():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$"],
                           capture_output=True, text=True, timeout=PATIENCE, check=True)
    window = found.stdout.split()[0]
    xdotool("windowfocus", "--sync", window)


def replay_file(text):
    handle = tempfile.NamedTemporaryFile("w", suffix=".replay", delete=False)
    handle.write(text)
    handle.close()
    return handle.name


def report(b4=0, b5=0):
    return "20000000 %02x%02x 0000 0000 0000 0000 0000 0000" % (b4, b5)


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
        self.assertTrue(messages[0].startswith("Kelvora Verede Dazezur "), messages)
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


class Keyboard(unittest.TestCase):
    def test_f1_toggles_the_overlay_other_keys_reach_the_page_and_ctrl_w_quits(self):
        page = ArcadePage()
        self.addCleanup(page.close)
        replay = replay_file("600000 quit\n")  # a stick that stays plugged in, and never presses
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", page.url, "--replay", replay)
        self.addCleanup(arcade.stop)
        page.wait_for(lambda: page.ordered("loaded"), "the page")
        arcade.wait_for_message("arcade loaded: ")
        arcade.wait_for_message("stick: CONNECTED")
        focus_arcade_window()

        # A status change before the page was ready wanted the panel shown without showing it, so the
        # first F1 hides it (creating it hidden) and the second shows it.
        messages = arcade.messages()
        early = messages.index("stick: CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)") < next(
            i for i, m in enumerate(messages) if m.startswith("arcade loaded: "))
        first, second = ("HUD hidden", "HUD shown") if early else ("HUD shown", "HUD hidden")
        xdotool("key", "F1")
        arcade.wait_for_message(first)
        xdotool("key", "F1")
        arcade.wait_for_message(second)
        expected_display = "block" if second == "HUD shown" else "none"
        page.wait_for(lambda: page.ordered("hud") and page.ordered("hud")[-1]["display"] == expected_display,
                      "the panel's display to become " + expected_display)
        xdotool("key", "shift+F1")
        arcade.wait_for_message(first, count=2)

        xdotool("key", "a")
        page.wait_for(lambda: ("keydown", "a") in page.keys(), "the a key in the page")
        self.assertNotIn("F1", [key for _, key in page.keys()])

        xdotool("key", "ctrl+w")
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        # Closing remembered the window's frame in the settings file.
        with open(os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")) as settings:
            remembered = settings.read()
        self.assertIn("[KelvoraVeredeDazezurWindow]", remembered)
        self.assertIn("width=1280", remembered)
        self.assertIn("maximized=false", remembered)


class RealUsbHost(unittest.TestCase):
    """The application's own libusb code against a stick that a helper process emulates (umockdev)."""

    def test_the_emulated_stick_is_claimed_powered_on_and_drives_the_page(self):
        host = os.environ.get("KELVORA_EMULATED_STICK_HOST")
        wrapper = os.environ.get("KELVORA_UMOCKDEV_WRAPPER")
        if not host or not wrapper:
            self.skipTest("no emulated stick host was built")
        page = ArcadePage()
        self.addCleanup(page.close)
        arcade = Arcade("--url", page.url, prefix=(wrapper, host, "--"))
        self.addCleanup(arcade.stop)
        arcade.wait_for_message("8BitDo Arcade Stick (2dc8:2004) claimed: ep_in 0x81 ep_out 0x01")
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")

        def command(text):
            arcade.process.stdin.write(text + "\n")
            arcade.process.stdin.flush()

        command("wait-writes 1")
        self.assertEqual(arcade.process.stdout.readline().strip(), "writes: 01:0520000100")
        # One report at a time, at a player's pace: each waits until the page has seen its key.
        for count, (b4, b5) in enumerate([(0x10, 0), (0, 0), (0, 0x01), (0, 0)], start=1):
            command("report " + report(b4, b5))
            page.wait_for(lambda: len(page.keys()) >= count, "key event %d" % count)
        self.assertEqual(page.keys(), [("keydown", " "), ("keyup", " "), ("keydown", "ArrowUp"),
                                       ("keyup", "ArrowUp")])
        command("report " + report(b4=0x20))
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        command("unplug")
        arcade.wait_for_message("stick released: stick unplugged")
        page.wait_for(lambda: page.keys()[-1] == ("keyup", "z"), "z released by the unplug")
        command("plug")
        arcade.wait_for_message("power-on sent (5 bytes)", count=2)

        def counts():
            words = arcade.process.stdout.readline().split()
            self.assertEqual((words[0], words[2]), ("released:", "reconnected:"), words)
            return int(words[1]), int(words[3])

        command("counts")
        before = counts()
        # Asked to stop while it holds the stick, it closes as its window would, and gives the stick
        # back to the system's own driver on the way out.
        arcade.process.stdin.close()
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        released, reconnected = counts()
        self.assertEqual((released, reconnected), (before[0] + 1, before[1] + 1))


class Settings(unittest.TestCase):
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
        cases = [
            (["--url", "ftp://arcade.example/"], "--url \"ftp://arcade.example/\""),
            (["--url", "arcade.example"], "not an absolute http, https or file URL"),
            (["--replay", bad_replay], bad_replay + ":2: unknown command \"jump\""),
            (["--replay", "/nonexistent/replay.txt"], "cannot read the replay file"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                run = subprocess.run([BINARY] + arguments, capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(expected, run.stderr)
                self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)

    def test_a_bad_arcade_url_setting_names_the_setting_and_its_value(self):
        home = tempfile.mkdtemp(prefix="kelvora-settings-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, "kelvora-arcade"))
        with open(os.path.join(home, "kelvora-arcade", "settings.ini"), "w") as settings:
            settings.write("[Kelvora Arcade]\narcade-url=www.arcade.example\n")
        run = subprocess.run([BINARY], capture_output=True, text=True, timeout=PATIENCE,
                             env=dict(os.environ, XDG_CONFIG_HOME=home))
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("arcade-url", run.stderr)
        self.assertIn("\"www.arcade.example\"", run.stderr)

    def test_help_and_version(self):
        run = subprocess.run([BINARY, "--version"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, r"^kelvora-arcade \S+\n$")
        run = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)
        for option in ["--url", "--replay", "--record", "--version", "--help"]:
            self.assertIn(option, run.stdout)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
