"""What the end-to-end tests drive the kelvora-arcade binary with: a run of the application with a
throwaway home and its log, the test page served on loopback, the emulated stick's host, a private
session bus, and the X tools that press keys in its window.

A test module runs with the binary as the first argument, under an X server (xvfb-run -a):
    python3 <module>_test.py <binary>"""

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

BINARY = None  # the kelvora-arcade under test; main() sets it from the command line
HERE = os.path.dirname(os.path.abspath(__file__))
PATIENCE = 60.0  # seconds; a slow machine is still far quicker

CONNECTED = "CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)"
SEARCHING = "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)"


def main(modules=None):
    """Runs the tests of the named modules (of the calling module if none) against the binary named first
    on the command line; exits non-zero if any fails."""
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    if modules:
        # By name, as "python3 -m unittest replay_test …" would: what follows on the command line still
        # applies (-k PATTERN, -f).
        unittest.main(module=None, argv=sys.argv[:1] + list(modules) + sys.argv[1:], verbosity=2)
    else:
        unittest.main(verbosity=2)


class PageServer:
    """Serves pages on a loopback port of its own and collects the records they post back as JSON."""

    def __init__(self, port=0):
        self.records = []
        self.condition = threading.Condition()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body, headers = owner.answer(self.path.split("?")[0])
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

    def answer(self, path):
        """The body and the headers of the answer to a GET of the path (without its query); any thread."""
        raise NotImplementedError

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + PATIENCE
        with self.condition:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("timed out waiting for " + what + "; page saw " + repr(self.records))
                self.condition.wait(remaining)


class ArcadePage(PageServer):
    """The test page (arcade_page.html), and what it posts back: keys, the panel, loads, the pad."""

    def __init__(self, port=0, first_answer_after=0.0):
        self.first_answer_after = first_answer_after  # seconds the first page waits before it is served
        with open(os.path.join(HERE, "arcade_page.html"), "rb") as source:
            self.page = source.read()
        super().__init__(port)

    def answer(self, path):
        # A file to save, a type no browser shows, a plain file behind a download link; else the page.
        if path == "/download":
            return b"saved", [("Content-Type", "application/octet-stream"),
                              ("Content-Disposition", "attachment; filename=saved.bin")]
        if path == "/unknown-type":
            return b"data", [("Content-Type", "application/x-kelvora-unknown")]
        if path == "/file.txt":
            return b"text", [("Content-Type", "text/plain")]
        with self.condition:
            delay, self.first_answer_after = self.first_answer_after, 0.0
        time.sleep(delay)
        return self.page, [("Content-Type", "text/html; charset=utf-8")]

    def ordered(self, kind):
        with self.condition:
            return [r for r in sorted(self.records, key=lambda r: r["seq"]) if r["kind"] == kind]

    def keys(self):
        return [(r["type"], r["key"]) for r in self.ordered("key")]

    def panel(self):
        """The latest (display, status line) of the debug panel, as the page saw it."""
        records = self.ordered("hud")
        return (records[-1]["display"], records[-1]["status"]) if records else None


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

    def tell_stick(self, command):
        """A command line to the emulated stick's host ("report …", "unplug", "counts", …)."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def stick_counts(self):
        """The emulated stick's host's next counts line: how many times the stick was released to the
        system's own driver, and how many times that driver was reconnected."""
        words = self.process.stdout.readline().split()
        if len(words) != 4 or (words[0], words[2]) != ("released:", "reconnected:"):
            raise AssertionError("not the host's counts: %r" % words)
        return int(words[1]), int(words[3])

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


def messages_starting(arcade, prefix):
    return [m for m in arcade.messages() if m.startswith(prefix)]


def replay_file(text):
    handle = tempfile.NamedTemporaryFile("w", suffix=".replay", delete=False)
    handle.write(text)
    handle.close()
    return handle.name


def report(b4=0, b5=0):
    return "20000000 %02x%02x 0000 0000 0000 0000 0000 0000" % (b4, b5)


def xdotool(*arguments):
    subprocess.run(["xdotool"] + list(arguments), check=True, timeout=PATIENCE)


def focus_arcade_window():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$"],
                           capture_output=True, text=True, timeout=PATIENCE, check=True)
    window = found.stdout.split()[0]
    xdotool("windowfocus", "--sync", window)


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
