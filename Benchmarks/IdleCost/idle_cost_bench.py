#!/usr/bin/env python3
"""What the application costs at rest: CPU of its own (UI) process and of its web process, their
resident sizes, and the time from start to the first page loaded, with GTK's renderer the rendering
choice picks for the window (on a machine whose only GL is software: cairo) beside GTK's GL renderer
(GSK_RENDERER=gl), in the same run, alternating, on the built-in demo and on a canvas game that redraws
300 sprites every frame.

    idle_cost_bench.py BINARY [--rounds 3] [--seconds 10]

Run under an X server (xvfb-run -a), with a throwaway HOME and XDG_RUNTIME_DIR, as the page tests.
Prints one "name: value" line per figure, each the median of the rounds:
app_cpu_idle_<page>_<renderer>_pct, web_cpu_idle_…, app_rss_…_mb, web_rss_…_mb, start_to_load_…_ms."""

import argparse
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tests", "support"))
from app_processes import cpu_seconds, resident_kib, web_processes  # noqa: E402

CANVAS_GAME = b"""<!doctype html><title>canvas game</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#000}</style>
<canvas id="board"></canvas>
<script>
const board = document.getElementById('board'), draw = board.getContext('2d');
const sprites = [];
for (let i = 0; i < 300; ++i)
  sprites.push({ x: Math.random() * 1000, y: Math.random() * 700, dx: Math.random() * 4 - 2, dy: Math.random() * 4 - 2 });
function frame() {
  board.width = innerWidth; board.height = innerHeight;
  draw.fillStyle = '#102'; draw.fillRect(0, 0, board.width, board.height);
  for (const s of sprites) {
    s.x = (s.x + s.dx + board.width) % board.width; s.y = (s.y + s.dy + board.height) % board.height;
    draw.fillStyle = 'hsl(' + ((s.x + s.y) % 360) + ',80%,60%)';
    draw.fillRect(s.x, s.y, 16, 16);
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>"""

RENDERERS = {"auto": None, "gl": "gl"}  # the rendering choice's pick, and GTK's GL renderer


def run_once(binary, url, renderer, seconds):
    home = tempfile.mkdtemp(prefix="kelvora-idle-")
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"))
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    environment.pop("GSK_RENDERER", None)
    if RENDERERS[renderer]:
        environment["GSK_RENDERER"] = RENDERERS[renderer]
    arguments = [binary] + (["--url", url] if url else [])
    started = time.monotonic()
    app = subprocess.Popen(arguments, env=environment, stderr=subprocess.PIPE, text=True)
    log = []
    threading.Thread(target=lambda: log.extend(app.stderr), daemon=True).start()
    loaded = None
    while loaded is None:
        if any("arcade loaded: " in line for line in log):
            loaded = time.monotonic()
        elif app.poll() is not None or time.monotonic() - started > 60:
            app.kill()
            sys.exit("the application did not load its page:\n" + "".join(log))
        else:
            time.sleep(0.01)
    time.sleep(2)  # the first frames and the panel's first status
    web = web_processes(app.pid)
    app_before = cpu_seconds(app.pid)
    web_before = sum(cpu_seconds(pid) or 0 for pid in web)
    wall_before = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - wall_before
    figures = {
        "app_cpu_idle": 100 * ((cpu_seconds(app.pid) or 0) - app_before) / wall,
        "web_cpu_idle": 100 * (sum(cpu_seconds(pid) or 0 for pid in web) - web_before) / wall,
        "app_rss": (resident_kib(app.pid) or 0) / 1024,
        "web_rss": sum(resident_kib(pid) or 0 for pid in web) / 1024,
        "start_to_load": 1000 * (loaded - started),
    }
    app.terminate()
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(CANVAS_GAME)))
            self.end_headers()
            self.wfile.write(CANVAS_GAME)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    pages = {"demo": None, "canvas": "http://127.0.0.1:%d/" % server.server_address[1]}

    results = {}
    for _ in range(options.rounds):
        for page, url in pages.items():
            for renderer in RENDERERS:  # alternating, so both meet the same load
                for name, value in run_once(options.binary, url, renderer, options.seconds).items():
                    results.setdefault((name, page, renderer), []).append(value)
    server.shutdown()
    units = {"app_cpu_idle": "pct", "web_cpu_idle": "pct", "app_rss": "mb", "web_rss": "mb", "start_to_load": "ms"}
    for (name, page, renderer), values in results.items():
        print("%s_%s_%s_%s: %.1f" % (name, page, renderer, units[name], statistics.median(values)))


if __name__ == "__main__":
    main()
