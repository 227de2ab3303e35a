// The pages' texts. Every page carries the same listener; the game is drawn by the page itself.
#include "LatencyPages.h"

namespace kelvora::bench {

namespace {

// The listener every page has: each key-down's arrival, stamped on the UI process's clock, goes back
// through a script message handler (that trip does not count). "t" for XTEST's trusted events, "s"
// for the application's.
constexpr const char* listener = R"(
window.webkit.messageHandlers.latency.postMessage('clock|' + typeof __kelvoraMonotonicMicros);
// The gamepad's road: the page polls navigator.getGamepads() between its other work, as fast as its
// event loop turns, and stamps each face button it sees go down ("g" and the button's number).
window.__startPadPoll = function () {
  const loop = new MessageChannel();
  const was = [false, false, false, false];
  loop.port1.onmessage = function () {
    const pad = navigator.getGamepads()[0];
    if (pad) {
      for (let i = 0; i < 4; ++i) {
        const down = pad.buttons[i].pressed;
        if (down && !was[i])
          window.webkit.messageHandlers.latency.postMessage('g' + i + '|' + __kelvoraMonotonicMicros());
        was[i] = down;
      }
    }
    loop.port2.postMessage(0);
  };
  loop.port2.postMessage(0);
};
// The first animation frame after each key-down, when a game acts on it: a game calls __latencyFrame()
// first thing in its frame; on a page without frames of its own, a callback of the listener's does.
// Answered as 'f', the key-down's road and its key. With the extension's read time of the channel
// ('r'), the application's key-downs also say when the message that brought them was read.
const latencyFramePending = [];
window.__latencyFrames = 0; // the page's own frames, counted
window.__latencyFrameMicros = 0; // and the time its frame callbacks took, from here to __latencyFrameDone()
let latencyFrameStarted = 0;
window.__latencyFrameDone = function () {
  window.__latencyFrameMicros += __kelvoraMonotonicMicros() - latencyFrameStarted;
};
window.__latencyFrame = function () {
  ++window.__latencyFrames;
  latencyFrameStarted = __kelvoraMonotonicMicros();
  if (latencyFramePending.length === 0) return;
  const at = __kelvoraMonotonicMicros();
  for (const press of latencyFramePending)
    window.webkit.messageHandlers.latency.postMessage('f' + press + '|' + at);
  latencyFramePending.length = 0;
};
document.addEventListener('keydown', function (e) {
  const at = __kelvoraMonotonicMicros();
  const road = e.isTrusted ? 't' : 's';
  window.webkit.messageHandlers.latency.postMessage(road + e.key + '|' + at);
  if (!e.isTrusted && typeof __kelvoraChannelReadMicros === 'function')
    window.webkit.messageHandlers.latency.postMessage('r' + e.key + '|' + __kelvoraChannelReadMicros());
  if (latencyFramePending.length === 0) requestAnimationFrame(window.__latencyFrame);
  latencyFramePending.push(road + e.key);
});
)";

} // namespace

// The page requests no animation frames itself, so the callback the listener requests after a
// key-down sends the 'f' answer. Key-downs that arrive before that frame each get an answer, with
// the same time. On load the script posts 'clock|function' if the page has the clock,
// 'clock|undefined' if not.
std::string LatencyPages::staticPage()
{
    // A raw string ends at the first closing bracket followed by a double quote, so neither the
    // page text nor the listener may hold that pair; the script code quotes with single quotes.
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency</title></head>
<body><h1>Kelvora latency page</h1>
<script>)")
        + listener + "</script></body></html>";
}

// The listener's text comes before the game's, so its keydown handler runs first and stamps the
// press before the player moves. frame() has already requested its next callback when a key-down
// makes the listener request one, so frame() takes the pending presses and the listener's callback
// finds none. __latencyFrame() must stay first in frame() and __latencyFrameDone() after the
// drawing, or the times would cover the wrong span.
std::string LatencyPages::gamePage()
{
    // A shape past an edge only has its speed reversed, and the next step brings it back: 0.5
    // moving by -2 reaches -1.5, then returns to 0.5. The player wraps instead; adding 880 before
    // the remainder turns -4 into 876. Any key but z, x and c moves it down.
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency game</title>
<style>body { margin: 0; background: #000; } canvas { display: block; }</style></head>
<body><canvas id="board" width="880" height="660"></canvas>
<script>)")
        + listener + R"(
const board = document.getElementById('board');
const draw = board.getContext('2d');
const shapes = [];
for (let i = 0; i < 300; ++i) {
  shapes.push({ x: Math.random() * 880, y: Math.random() * 660, dx: Math.random() * 4 - 2,
    dy: Math.random() * 4 - 2, size: 4 + Math.random() * 10, round: i % 2 === 0,
    colour: 'hsl(' + (i * 37 % 360) + ', 80%, 60%)' });
}
const player = { x: 440, y: 330 };
let frames = 0, presses = 0;
document.addEventListener('keydown', function (e) {
  ++presses;
  if (e.key === 'z') player.x -= 4; else if (e.key === 'x') player.x += 4;
  else if (e.key === 'c') player.y -= 4; else player.y += 4;
  player.x = (player.x + 880) % 880; player.y = (player.y + 660) % 660;
});
function frame() {
  __latencyFrame();
  draw.fillStyle = '#102030';
  draw.fillRect(0, 0, 880, 660);
  for (const s of shapes) {
    s.x += s.dx; s.y += s.dy;
    if (s.x < 0 || s.x > 880) s.dx = -s.dx;
    if (s.y < 0 || s.y > 660) s.dy = -s.dy;
    draw.fillStyle = s.colour;
    if (s.round) { draw.beginPath(); draw.arc(s.x, s.y, s.size, 0, 6.2832); draw.fill(); }
    else draw.fillRect(s.x, s.y, s.size, s.size);
  }
  draw.fillStyle = '#fff';
  draw.fillRect(player.x, player.y, 16, 16);
  draw.font = '16px sans-serif';
  draw.fillText('frame ' + (++frames) + '  presses ' + presses, 10, 20);
  __latencyFrameDone();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>)";
}

// Keeps the frame order of gamePage() but takes its size from the window. fit() must run before
// the sprites are placed, since they are spread over the canvas's size. frame() reads that size
// anew, so the player wraps there and not in the key handler: at 900 wide, -8 becomes 892.
std::string LatencyPages::heavyPage()
{
    // Eight 32-pixel images are painted once and shared, sprite i taking image i % 8. Drawing at
    // -16, -16 puts the image's middle on the sprite's position, so it turns about its centre.
    // Without the return to the identity transform after the loop, the player and score line would
    // be turned and scaled like the last sprite.
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency heavy</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #000; } canvas { display: block; }</style>
</head><body><canvas id="board"></canvas>
<script>)")
        + listener + R"(
const board = document.getElementById('board');
const draw = board.getContext('2d');
function fit() { board.width = innerWidth; board.height = innerHeight; }
fit();
addEventListener('resize', fit);
// Sprites as a game engine draws them: small images, each moved, turned and scaled every frame.
const sheet = [];
for (let k = 0; k < 8; ++k) {
  const image = document.createElement('canvas');
  image.width = image.height = 32;
  const paint = image.getContext('2d');
  paint.fillStyle = 'hsl(' + (k * 45) + ', 80%, 60%)';
  paint.beginPath(); paint.arc(16, 16, 15, 0, 6.2832); paint.fill();
  paint.fillStyle = 'rgba(255, 255, 255, 0.7)';
  paint.fillRect(9, 9, 14, 14);
  sheet.push(image);
}
const sprites = [];
for (let i = 0; i < 300; ++i) {
  sprites.push({ x: Math.random() * board.width, y: Math.random() * board.height,
    dx: Math.random() * 6 - 3, dy: Math.random() * 6 - 3, angle: Math.random() * 6.2832,
    spin: Math.random() * 0.2 - 0.1, scale: 0.75 + Math.random(), image: sheet[i % sheet.length] });
}
const player = { x: 100, y: 100 };
let frames = 0, presses = 0;
document.addEventListener('keydown', function (e) {
  ++presses;
  if (e.key === 'z') player.x -= 8; else if (e.key === 'x') player.x += 8;
  else if (e.key === 'c') player.y -= 8; else player.y += 8;
});
function frame() {
  __latencyFrame();
  const w = board.width, h = board.height;
  const sky = draw.createLinearGradient(0, 0, 0, h);
  sky.addColorStop(0, '#0a1830'); sky.addColorStop(1, '#304060');
  draw.setTransform(1, 0, 0, 1, 0, 0);
  draw.fillStyle = sky;
  draw.fillRect(0, 0, w, h);
  for (const s of sprites) {
    s.x += s.dx; s.y += s.dy; s.angle += s.spin;
    if (s.x < 0 || s.x > w) s.dx = -s.dx;
    if (s.y < 0 || s.y > h) s.dy = -s.dy;
    draw.setTransform(s.scale, 0, 0, s.scale, s.x, s.y);
    draw.rotate(s.angle);
    draw.drawImage(s.image, -16, -16);
  }
  draw.setTransform(1, 0, 0, 1, 0, 0);
  player.x = (player.x + w) % w; player.y = (player.y + h) % h;
  draw.fillStyle = '#fff';
  draw.fillRect(player.x, player.y, 24, 24);
  draw.font = '16px sans-serif';
  draw.fillText('frame ' + (++frames) + '  presses ' + presses, 10, 20);
  __latencyFrameDone();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>)";
}

// Swaps the closing lines of gamePage() for the same lines plus a focus handler. Any message event
// runs it, whatever the data, and it answers 'focused|true' or 'focused|false' by whether the
// canvas became the active element.
std::string LatencyPages::focusableGamePage()
{
    std::string game = gamePage();
    // The same call also ends frame(), but a brace follows it there, so only the script's end
    // matches. If gamePage() stopped ending this way, rfind() would give npos and replace() would
    // throw std::out_of_range.
    const std::string end = "requestAnimationFrame(frame);\n</script>";
    // A canvas cannot take the focus without a tabIndex. window.focus() brings the focus to this
    // frame before the canvas asks for it.
    game.replace(game.rfind(end), end.size(),
        "requestAnimationFrame(frame);\nboard.tabIndex = 0;\naddEventListener('message', function () { "
        "window.focus(); board.focus(); window.webkit.messageHandlers.latency.postMessage('focused|' + "
        "(document.activeElement === board)); });\n</script>");
    return game;
}

// The portal itself holds no listener; answers come from the page inside the frame.
std::string LatencyPages::portalPage(const std::string& gameURL)
{
    // The src attribute's quotes belong to the two raw strings, and gameURL goes between them
    // unchanged, so it must already be fit for a quoted attribute. The allow attribute lets a
    // frame of another origin use the gamepad.
    return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>latency portal</title><style>body { margin: 0; }</style></head>
<body><iframe allow="gamepad" style="border: 0; width: 880px; height: 660px" src=")"
        + gameURL + R"("></iframe></body></html>)";
}

} // namespace kelvora::bench
