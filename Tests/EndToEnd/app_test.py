#!/usr/bin/env python3
"""End-to-end tests of the kelvora-arcade binary in a real X server, against a test page on loopback.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import http.server
import json
import os
import shutil
import signal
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

    def __init__(self, port=0, first_answer_after=0.0):
        self.records = []
        self.first_answer_after = first_answer_after  # seconds the first page waits before it is served
        self.condition = threading.Condition()
        with open(os.path.join(HERE, "arcade_page.html"), "rb") as source:
            page = source.read()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                # A file to save, a type no browser shows, a plain file behind a download link; else the page.
                body, headers = page, [("Content-Type", "text/html; charset=utf-8")]
                if path == "/download":
                    body, headers = b"saved", [("Content-Type", "application/octet-stream"),
                                               ("Content-Disposition", "attachment; filename=saved.bin")]
                elif path == "/unknown-type":
                    body, headers = b"data", [("Content-Type", "application/x-kelvora-unknown")]
                elif path == "/file.txt":
                    body, headers = b"text", [("Content-Type", "text/plain")]
                else:
                    with owner.condition:
                        delay, owner.first_answer_after = owner.first_answer_after, 0.0
                    time.sleep(delay)
                self.send_response(200)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a download the application refused: it hangs up

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with owner.condition:
                    owner.records.append(json.loads(body))
                    owner.condition.notify_all()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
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

    def panel(self):
        """The latest (display, status line) of the debug panel, as the page saw it."""
        records = self.ordered("hud")
        return (records[-1]["display"], records[-1]["status"]) if records else None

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

    def __init__(self, *arguments, prefix=(), settings=None, bus=None, environment_overrides=None):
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
        # Never the session bus of whoever runs the tests: a launch there would hand over to their arcade.
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if bus:
            environment["DBUS_SESSION_BUS_ADDRESS"] = bus
        environment.update(environment_overrides or {})  # a compositor's session, for instance
        self.environment = environment
        self.lines = []
        self.log_ended = False
        self.condition = threading.Condition()
        self.process = subprocess.Popen(list(prefix) + [BINARY] + list(arguments), env=environment,
                                        stdin=subprocess.PIPE if prefix else None,
                                        stdout=subprocess.PIPE if prefix else subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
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
        if self.process.stdin and not self.process.stdin.closed:
            # The emulated stick's host asks the application to stop at the end of its input; a kill
            # would leave the application behind, its own child.
            self.process.stdin.close()
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # Whatever happened, nothing it started outlives the test: the application (a grandchild under
        # the emulated stick's host) and its web processes are in the group it leads.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.reader.join(PATIENCE)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        shutil.rmtree(self.home, ignore_errors=True)


class SessionBus:
    """A private D-Bus session bus, for the single-instance hand-over."""

    def __init__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(PATIENCE)
        self.process.stdout.close()


CONNECTED = "CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)"
SEARCHING = "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)"


def xdotool(*arguments):
    subprocess.run(["xdotool"] + list(arguments), check=True, timeout=PATIENCE)


def focus_arcade_window():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$"],
                           capture_output=True, text=True, timeout=PATIENCE, check=True)
    window = found.stdout.split()[0]
    xdotool("windowfocus", "--sync", window)


def emulated_stick_arcade(test, *host_options, **arcade_options):
    """The application on its own libusb code, against a stick the test's helper process emulates."""
    host = os.environ.get("KELVORA_EMULATED_STICK_HOST")
    wrapper = os.environ.get("KELVORA_UMOCKDEV_WRAPPER")
    if not host or not wrapper:
        test.skipTest("no emulated stick host was built")
    page = ArcadePage()
    test.addCleanup(page.close)
    arcade = Arcade("--url", page.url, prefix=(wrapper, host) + host_options + ("--",), **arcade_options)
    test.addCleanup(arcade.stop)
    return page, arcade


def kill_web_processes(ancestor):
    """Kills with SIGKILL, as a crash would end them, the web processes under the given process; how many."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                line = stat.read()
        except OSError:
            continue  # gone meanwhile
        # "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
        names[int(entry)] = line[line.index("(") + 1:line.rindex(")")]
        parents[int(entry)] = int(line[line.rindex(")") + 2:].split()[1])

    def descends(pid):
        for _ in range(64):
            pid = parents.get(pid, 0)
            if pid == ancestor:
                return True
            if pid <= 1:
                return False
        return False

    killed = 0
    for pid, name in names.items():
        if name.startswith("WebKitWebProces") and descends(pid):  # the kernel keeps 15 characters
            try:
                os.kill(pid, signal.SIGKILL)
                killed += 1
            except ProcessLookupError:
                pass
    return killed


def messages_starting(arcade, prefix):
    return [m for m in arcade.messages() if m.startswith(prefix)]


def press_until(condition, key):
    """Presses the key in the arcade's window every half second until the condition holds: the page
    that takes it may still be loading."""
    focus_arcade_window()
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("pressing %s did nothing" % key)
        xdotool("key", key)
        time.sleep(0.5)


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

        # The stick was connected before the page was ready: the panel shows it without a key pressed.
        page.wait_for(lambda: page.panel() == ("block", "stick: " + CONNECTED), "the panel with the status")
        xdotool("key", "F1")
        arcade.wait_for_message("HUD hidden")
        page.wait_for(lambda: page.panel()[0] == "none", "the panel hidden")
        xdotool("key", "F1")
        arcade.wait_for_message("HUD shown")
        page.wait_for(lambda: page.panel()[0] == "block", "the panel shown again")
        xdotool("key", "shift+F1")
        arcade.wait_for_message("HUD hidden", count=2)
        self.assertEqual(messages_starting(arcade, "HUD "), ["HUD hidden", "HUD shown", "HUD hidden"])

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
        page, arcade = emulated_stick_arcade(self)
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

    def test_a_crashed_page_gives_way_to_the_error_page_and_retry_brings_a_fresh_arcade(self):
        page, arcade = emulated_stick_arcade(self)
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: " + page.url)

        def command(text):
            arcade.process.stdin.write(text + "\n")
            arcade.process.stdin.flush()

        command("report " + report(b4=0x20))  # B (z) held through what follows
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        self.assertGreaterEqual(kill_web_processes(arcade.process.pid), 1)
        arcade.wait_for_message("the arcade stopped: its web process crashed")
        command("report " + report(b4=0x60))  # and X (x) pressed while the error page is up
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
        command("report " + report())
        command("report " + report(b4=0x10))
        page.wait_for(lambda: fresh_keys(), "a key in the new page")
        self.assertEqual(fresh_keys(), [("keydown", " ")])
        self.assertEqual(messages_starting(arcade, "the arcade stopped: "),
                         ["the arcade stopped: its web process crashed"])
        self.assertFalse(messages_starting(arcade, "dispatch "), arcade.messages())

    def test_repeated_signals_end_it_once_and_give_the_stick_back(self):
        page, arcade = emulated_stick_arcade(self)
        arcade.wait_for_message("power-on sent (5 bytes)")
        arcade.wait_for_message("arcade loaded: ")
        arcade.process.stdin.write("counts\nsignals TERM,TERM,TERM,INT,HUP 40\n")
        arcade.process.stdin.flush()
        words = arcade.process.stdout.readline().split()
        before = int(words[1]), int(words[3])
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        words = arcade.process.stdout.readline().split()
        self.assertEqual((int(words[1]), int(words[3])), (before[0] + 1, before[1] + 1), words)
        self.assertFalse([line for line in arcade.lines if "WARNING" in line or "CRITICAL" in line],
                         arcade.lines)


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
        arcade.process.stdin.write("report " + report(b4=0x20) + "\n")
        arcade.process.stdin.flush()
        page.wait_for(lambda: ("keydown", "z") in page.keys(), "z down")
        # The player made the window larger before the display went away.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$", "windowsize", "1000", "700"],
                       env=dict(os.environ, DISPLAY=server.display), timeout=PATIENCE, check=True)
        settings = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        arcade.process.stdin.write("counts\n")
        arcade.process.stdin.flush()
        words = arcade.process.stdout.readline().split()
        before = int(words[1]), int(words[3])
        time.sleep(0.5)  # the resize reaches the application
        server.kill()

        arcade.wait_for_message("the display is gone: closing")
        arcade.process.stdin.close()  # the emulated stick's host reports its counts once the application is gone
        self.assertEqual(arcade.process.wait(PATIENCE), 1, arcade.lines)
        words = arcade.process.stdout.readline().split()
        self.assertEqual((int(words[1]), int(words[3])), (before[0] + 1, before[1] + 1), words)
        with open(settings) as file:
            self.assertIn("width=1000\nheight=700\n", file.read())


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
        self.assertEqual(messages_starting(arcade, "HUD "), [])  # nobody pressed F1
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

    def test_a_second_launch_hands_its_address_to_the_first_and_exits(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        page = ArcadePage()
        self.addCleanup(page.close)
        first = Arcade("--url", page.url, bus=bus.address)
        self.addCleanup(first.stop)
        first.wait_for_message("arcade loaded: " + page.url)
        second = subprocess.run([BINARY, "--url", page.url + "?second"], env=first.environment,
                                capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(second.returncode, 0, second.stderr)
        first.wait_for_message("another launch opens " + page.url + "?second")
        first.wait_for_message("arcade loaded: " + page.url + "?second")
        windows = subprocess.run(["xdotool", "search", "--name", "^Kelvora Arcade$"],
                                 capture_output=True, text=True, timeout=PATIENCE).stdout.split()
        self.assertEqual(len(windows), 1, windows)
        self.assertIsNone(first.process.poll())

    def test_a_second_launch_against_a_stopped_first_one_says_so_soon_and_exits(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        page = ArcadePage()
        self.addCleanup(page.close)
        first = Arcade("--url", page.url, bus=bus.address)
        self.addCleanup(first.stop)
        first.wait_for_message("arcade loaded: " + page.url)
        os.kill(first.process.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            second = subprocess.run([BINARY, "--url", page.url + "?second"], env=first.environment,
                                    capture_output=True, text=True, timeout=PATIENCE)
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
        again = subprocess.run([BINARY, "--url", page.url + "?again"], env=first.environment,
                               capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(again.returncode, 0, again.stderr)
        first.wait_for_message("another launch opens " + page.url + "?again")
        self.assertNotIn("another launch opens " + page.url + "?second", first.messages())


class Settings(unittest.TestCase):
    def test_a_settings_file_that_does_not_read_is_named_shown_and_left_as_it_was(self):
        written = "[Kelvora Arcade]\narcade-url=http://127.0.0.1:1/\nthis line is no key\n# mine\n"
        host = os.environ.get("KELVORA_EMULATED_STICK_HOST")
        if not host:
            self.skipTest("no emulated stick host was built")
        page = ArcadePage()
        self.addCleanup(page.close)
        arcade = Arcade("--url", page.url, settings=written,
                        prefix=(os.environ["KELVORA_UMOCKDEV_WRAPPER"], host, "--unplugged", "--"))
        self.addCleanup(arcade.stop)
        path = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        # With no stick there is no status change after the first: the notice stays in the panel. Any
        # page can read the panel: it names the file, not where it is (nor the user), and quotes nothing.
        page.wait_for(lambda: ((page.panel() or (None, None))[1] or "").startswith("settings.ini line 3: "),
                      "the problem in the panel")
        shown = page.panel()[1]
        self.assertNotIn(arcade.home, shown)
        self.assertNotIn("this line is no key", shown)
        problems = [line for line in arcade.lines if line.startswith("kelvora-arcade: " + path + ":3: ")]
        self.assertEqual(len(problems), 1, arcade.lines)
        arcade.process.stdin.close()  # closes as the window would, which saves the frame if it can
        self.assertEqual(arcade.process.wait(PATIENCE), 0, arcade.lines)
        with open(path) as file:
            self.assertEqual(file.read(), written)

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


class KeyMaps(unittest.TestCase):
    def test_each_origin_gets_its_own_map_after_a_navigation_and_lines_not_taken_are_named(self):
        first, second = ArcadePage(), ArcadePage()
        self.addCleanup(first.close)
        self.addCleanup(second.close)
        origin = second.url.rstrip("/")
        settings = ("# mine\n[Keys]\nA=a\nJump=Space\nLeft=Left\n\n[Keys %s]\nA=Enter\nB=\nopposites=neutral\n"
                    % origin)
        both_ways = report(b5=0x0C)  # left and right on the d-pad
        replay = replay_file("\n".join([
            "300 report " + report(b4=0x10), "50 report " + report(),  # A, then the page goes to the second
            "3000 report " + report(b4=0x10), "50 report " + report(),
            "50 report " + report(b4=0x20), "50 report " + report(),  # B sends nothing there
            "50 report " + both_ways, "50 report " + report(),  # neither direction while both are held
            "300 quit"]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", first.url + "?go=" + second.url, "--replay", replay, settings=settings)
        self.assertEqual(arcade.wait(), 0, arcade.lines)
        self.assertEqual(first.keys(), [("keydown", "a"), ("keyup", "a")])
        self.assertEqual(second.keys(), [("keydown", "Enter"), ("keyup", "Enter")])
        messages = arcade.messages()
        self.assertLess(messages.index("key map: [Keys]"), messages.index("key map: [Keys %s]" % origin))
        path = os.path.join(arcade.home, "config", "kelvora-arcade", "settings.ini")
        refused = [line for line in arcade.lines if line.startswith("kelvora-arcade: " + path + ":")]
        self.assertEqual(refused, [
            "kelvora-arcade: %s:4: unknown stick control \"Jump\" (A, B, X, Y, LB, RB, LT, RT, View, Menu, Sync, "
            "LS, RS, Up, Down, Left, Right, opposites, mode or repeat) (the rest of the key map applies)" % path,
            "kelvora-arcade: %s:5: unknown key \"Left\" for Left (a key name such as Space, Enter, a, 5, ArrowUp, "
            "F5, or nothing for none) (the rest of the key map applies)" % path])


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
            (["--url", "arcade.example"], "not an absolute http, https or file URL"),
            (["--replay", bad_replay], bad_replay + ":2: unknown command \"jump\""),
            (["--replay", "/nonexistent/replay.txt"], "cannot read the replay file"),
            (["--replay", "/dev/zero"], "\"/dev/zero\" is not a regular file"),
            (["--replay", fifo], "is not a regular file"),
            (["--record", "/nonexistent/recording.txt"], "cannot record to \"/nonexistent/recording.txt\": No such file"),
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
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
