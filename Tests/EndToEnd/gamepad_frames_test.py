#!/usr/bin/env python3
"""End-to-end test of the stick as a gamepad in the application's own window: a game in a frame of the
arcade's origin reads the pad, whether its frame was there before the stick's first state or was made
while the stick was unplugged, with each state of a replay.

Run with the binary as the first argument, under an X server (xvfb-run -a)."""

import os
import unittest

import harness
from harness import Arcade, replay_file, report

# A game that takes navigator.getGamepads once, as it starts, as many games' shims do, and posts each
# change of what it reads there, every animation frame.
GAME = b"""<!doctype html><html><body><p>game</p><script>
navigator.getGamepads = navigator.getGamepads || navigator.webkitGetGamepads;
var where = location.search.slice(1), sequence = 0, seen = null;
function post(record) {
  record.where = where;
  record.seq = sequence++;
  fetch('/event', { method: 'POST', body: JSON.stringify(record) });
}
addEventListener('gamepadconnected', function (e) { post({ kind: 'padEvent', type: e.type }); });
addEventListener('gamepaddisconnected', function (e) { post({ kind: 'padEvent', type: e.type }); });
(function poll() {
  var pad = navigator.getGamepads()[0];
  var now = pad ? 'pressed ' + pad.buttons.map(function (b, i) { return b.pressed ? i : -1; })
                    .filter(function (i) { return i >= 0; }).join(',') : 'none';
  if (now !== seen) { seen = now; post({ kind: 'pad', state: now }); }
  requestAnimationFrame(poll);
})();
</script></body></html>"""

# The arcade: its game's frame from the start, and a second one made when the stick goes.
ARCADE = b"""<!doctype html><html><body><iframe src="/game?first"></iframe><script>
addEventListener('gamepaddisconnected', function () {
  var frame = document.createElement('iframe');
  frame.src = '/game?second';
  document.body.appendChild(frame);
});
</script></body></html>"""


class FramePages(harness.PageServer):
    """Serves the arcade and its game, and collects what the games post."""

    def answer(self, path):
        return (GAME if path.startswith("/game") else ARCADE), [("Content-Type", "text/html; charset=utf-8")]

    def seen(self, where, kind):
        with self.condition:
            records = sorted((r for r in self.records if r["where"] == where and r["kind"] == kind),
                             key=lambda r: r["seq"])
        return [r["state"] if kind == "pad" else r["type"] for r in records]


class GamepadInFrames(unittest.TestCase):
    def test_a_frame_of_the_arcades_origin_reads_the_pad_made_before_its_first_state_or_while_unplugged(self):
        pages = FramePages()
        self.addCleanup(pages.close)
        replay = replay_file("\n".join([
            "500 report " + report(b4=0x10), "300 report " + report(),  # A
            "300 unplug",  # the arcade makes its second game frame, which has time to start
            "3000 plug", "500 report " + report(b4=0x20), "300 report " + report(),  # B
            "500 quit"]) + "\n")
        self.addCleanup(os.unlink, replay)
        arcade = Arcade("--url", pages.url, "--replay", replay, settings="[Keys]\nmode=gamepad\n")
        self.assertEqual(arcade.wait(), 0, arcade.lines)

        # The first game started before the stick's first state reached the page; the second while the
        # stick was unplugged. Each reads the pad through what it took as it started.
        self.assertEqual(pages.seen("first", "pad"),
                         ["none", "pressed ", "pressed 0", "pressed ", "none", "pressed ", "pressed 1",
                          "pressed "])
        self.assertEqual(pages.seen("first", "padEvent"),
                         ["gamepadconnected", "gamepaddisconnected", "gamepadconnected"])
        self.assertEqual(pages.seen("second", "pad"), ["none", "pressed ", "pressed 1", "pressed "])
        self.assertEqual(pages.seen("second", "padEvent"), ["gamepadconnected"])


if __name__ == "__main__":
    harness.main()
