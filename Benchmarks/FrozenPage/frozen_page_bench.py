#!/usr/bin/env python3
"""Memory of the application and its web process while the page's main thread is blocked and the
stick sends a report every millisecond, each one changing a key, with the debug panel shown.

    frozen_page_bench.py BINARY [--seconds 600]

Run under an X server (xvfb-run -a), with a throwaway HOME and XDG_RUNTIME_DIR, as the page tests.
Prints one "name: value" line per figure; the resident sizes are sampled every second."""

import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tests", "support"))
from app_processes import resident_kib, web_processes  # noqa: E402

PAGE = b"""<!doctype html><title>frozen</title><body>frozen page
<script>
  // Blocks the page's main thread for good, a moment after the load has finished.
  addEventListener("load", () => setTimeout(() => { for (;;) {} }, 300));
</script>"""


def report(b4):
    return "20000000 %02x00 0000 0000 0000 0000 0000 0000" % b4


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seconds", type=int, default=600)
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    reports = options.seconds * 1000
    replay = tempfile.NamedTemporaryFile("w", suffix=".replay", delete=False)
    # The first reports wait until the panel is shown and the page has frozen.
    replay.write("2000 report %s\n" % report(0))
    for index in range(reports):
        # A millisecond each, counted from when the previous report was read; every fifth follows at
        # once, to make up for the timer's own lateness.
        replay.write("%d report %s\n" % (0 if index % 5 == 4 else 1, report(0x10 if index % 2 == 0 else 0)))
    replay.write("1000 quit\n")
    replay.close()

    home = tempfile.mkdtemp(prefix="kelvora-frozen-")
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"))
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    app = subprocess.Popen([options.binary, "--url", "http://127.0.0.1:%d/" % server.server_address[1],
                            "--replay", replay.name], env=environment, stderr=subprocess.PIPE, text=True)
    log = []
    threading.Thread(target=lambda: log.extend(app.stderr), daemon=True).start()
    while not any("arcade loaded: " in line for line in log):
        if app.poll() is not None:
            sys.exit("the application ended before the page loaded:\n" + "".join(log))
        time.sleep(0.05)
    # The panel, so each report also updates it.
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvora Arcade$"],
                            capture_output=True, text=True, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "F1"], check=True)

    time.sleep(1.5)
    start_ui = resident_kib(app.pid)
    start_web = {pid: resident_kib(pid) for pid in web_processes(app.pid)}
    started = time.monotonic()
    max_ui_growth = 0
    max_web_growth = 0
    while app.poll() is None:
        ui = resident_kib(app.pid)
        if ui is not None:
            max_ui_growth = max(max_ui_growth, ui - start_ui)
        for pid in web_processes(app.pid):
            now = resident_kib(pid)
            if now is not None and pid in start_web:
                max_web_growth = max(max_web_growth, now - start_web[pid])
        time.sleep(1.0)
    elapsed = time.monotonic() - started
    os.unlink(replay.name)
    server.shutdown()

    dropped = [line for line in log if "the page did not keep up" in line]
    print("frozen_seconds: %.0f" % elapsed)
    print("reports_per_second: %.0f" % (reports / elapsed))
    print("ui_rss_start_mb: %.1f" % (start_ui / 1024))
    print("ui_rss_max_growth_mb: %.1f" % (max_ui_growth / 1024))
    print("web_rss_start_mb: %.1f" % (sum(start_web.values()) / 1024))
    print("web_rss_max_growth_mb: %.1f" % (max_web_growth / 1024))
    print("dropped_press_lines: %d" % len(dropped))
    print("exit_status: %d" % app.returncode)


if __name__ == "__main__":
    main()
