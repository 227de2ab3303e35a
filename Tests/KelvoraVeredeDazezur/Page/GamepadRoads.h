// Both roads with the gamepad's script in every document, and the game frame and portal pages the
// frame tests load.
#pragma once

#include "RoadFixture.h"
#include "WebViewFixture.h"

#include <CorvaneCore/Gamepad.h>
#include <support/TestPageServer.h>

#include <cstdint>

namespace kelvora::testing {

// Both roads, with the gamepad's script in every document and the page ready for what the stick sends.
class GamepadRoads : public WebPage {
protected:
    void SetUp() override
    {
        WebPage::SetUp();
        if (HasFatalFailure()) return;
        addGamepadScript(view());
        delegate->markReady();
    }

    // The stick claimed, with these standard buttons pressed (and the left stick's raw x).
    static corvane::GamepadState claimed(std::uint32_t pressed, std::int16_t leftX = 0)
    {
        corvane::GamepadState state;
        state.productID = 0x2004;
        state.pressed = pressed;
        state.axes[0] = leftX;
        return state;
    }
};

// A game in a frame that takes navigator.getGamepads once, as it starts, as many games' shims do (as
// an own property of navigator). Asked with a message, it answers what it sees; it says when it has
// started, and reloads itself when asked.
inline const char* const gameFrame = R"(<!doctype html><script>
navigator.getGamepads = navigator.getGamepads || navigator.webkitGetGamepads;
parent.postMessage({ started: true }, '*');
addEventListener('message', function (e) {
  if (e.data === 'reload') { location.reload(); return; }
  var answer;
  try {
    var p = navigator.getGamepads()[0], pressed = [];
    if (p) p.buttons.forEach(function (b, i) { if (b.pressed) pressed.push(i); });
    answer = p ? 'pressed ' + pressed.join(',') + (p instanceof Gamepad ? '' : ' (not a Gamepad of its own)') : 'none';
  } catch (error) { answer = error.name; }
  parent.postMessage({ answer: answer }, '*');
});
</script><p>game</p>)";

// The portal around it: the game's frame, and what it says.
inline const char* const portal = R"(<!doctype html><script>
var started = 0, answer = '';
addEventListener('message', function (e) { if (e.data.started) started++; else answer = e.data.answer; });
function game() { return document.getElementById('game'); }
function make(src, allow) {
  if (game()) game().remove();
  var frame = document.createElement('iframe');
  frame.id = 'game';
  if (allow) frame.setAttribute('allow', allow);
  frame.src = src;
  document.body.appendChild(frame);
}
function ask() { answer = ''; game().contentWindow.postMessage('ask', '*'); }
</script><body></body>)";

} // namespace kelvora::testing
