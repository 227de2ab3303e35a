// The gamepad the page sees is built from the engine's own prototypes, so instanceof Gamepad,
// GamepadButton and GamepadEvent hold, with read-only own properties in place of the native getters.
#include "GamepadScript.h"

#include "PageScript.h"

#include <cstdio>

namespace kelvora {

// The text fits the 64 bytes: 48 characters plus the terminator, as a 16-bit product takes at most
// four hex digits. The vendor is fixed in the format; the product is padded with zeros, so 0x1a
// prints as 001a.
std::string GamepadScript::gamepadID(std::uint16_t productID)
{
    char text[64];
    std::snprintf(
        text, sizeof text, "8BitDo Arcade Stick (Vendor: 2dc8 Product: %04x)", unsigned {productID});
    return text;
}

std::string GamepadScript::heldButtons(const corvane::GamepadState& state)
{
    // The position in this list is the number passed to isPressed, so the order matters: LT and RT
    // sit at 6 and 7, where the page script puts the triggers' travel. A larger buttonCount would
    // leave null entries, from which no std::string can be built.
    static constexpr const char* names[corvane::GamepadState::buttonCount] = {"A", "B", "X", "Y", "LB", "RB",
        "LT", "RT", "View", "Menu", "LS", "RS", "Up", "Down", "Left", "Right", "Guide"};
    std::string text;
    // A space goes before each name except the first, so buttons 0, 6 and 14 give "A LT Left" with
    // nothing to trim.
    for (std::size_t button = 0; button < corvane::GamepadState::buttonCount; ++button)
        if (state.isPressed(button)) text += (text.empty() ? "" : " ") + std::string(names[button]);
    return text.empty() ? "(none)" : text;
}

// Until a pad exists the script only defines __kelvoraGamepad. The first update with a state
// replaces getGamepads, or the script does so at once if the top document of its origin already
// has a pad. withheld() needs the engine's own function, so that is saved first; if calling it
// throws, the frame keeps it. Once made, the replacement stays: a null update clears the pad and
// getGamepads then returns an empty array.
std::string GamepadScript::documentStart()
{
    // Each update builds a new pad instead of changing the old one, so a page sees a change only
    // by calling getGamepads again. A trigger at 1023 gives 1; a left Y of -32768 is negated,
    // divided by 32767 and cut back to 1. The loops count to a literal 17, which has to be kept
    // equal to buttonCount by hand.
    return R"JS((function () {
  'use strict';
  if (window.__kelvoraGamepad) return;
  var Pad = window.Gamepad, Button = window.GamepadButton, PadEvent = window.GamepadEvent;
  if (!Pad || !Button || !PadEvent) return;
  var define = Object.defineProperty;
  var current = null; // this document's pad, or null while there is none
  var installed = false;

  function readOnly(object, values) {
    Object.keys(values).forEach(function (name) {
      var value = values[name];
      define(object, name, { get: function () { return value; }, enumerable: true, configurable: false });
    });
    return object;
  }
  // The page's values from the stick's raw ones: the triggers' travel of their 10-bit range, the sticks
  // from -1 to 1 with right and down positive (the stick sends up as positive).
  function triggerValue(raw) { return raw >= 1023 ? 1 : raw / 1023; }
  function axisValue(raw, upright) { var v = (upright ? -raw : raw) / 32767; return v < -1 ? -1 : v > 1 ? 1 : v; }
  function makePad(id, connected, pressed, values, axes) {
    var buttons = [];
    for (var i = 0; i < 17; i++) {
      var down = ((pressed >>> i) & 1) === 1;
      buttons.push(readOnly(Object.create(Button.prototype),
        { pressed: down, touched: down || values[i] > 0, value: values[i] }));
    }
    return readOnly(Object.create(Pad.prototype), {
      id: id, index: 0, connected: connected, mapping: 'standard', timestamp: performance.now(),
      buttons: Object.freeze(buttons), axes: Object.freeze(axes.slice())
    });
  }
  // The engine's own, before anything replaces it: it refuses a frame whose embedder withholds the
  // gamepad (an iframe's allow attribute, a Permissions-Policy header), and such a frame keeps it.
  var engineGetGamepads = Navigator.prototype.getGamepads;
  function withheld() {
    try { if (engineGetGamepads) engineGetGamepads.call(navigator); return false; } catch (e) { return true; }
  }
  function install() {
    installed = true;
    define(Navigator.prototype, 'getGamepads', {
      configurable: true, writable: true, enumerable: true,
      value: function getGamepads() { return current && current.connected ? [current] : []; }
    });
  }
  function fire(type, pad) {
    try {
      var event = new Event(type);
      Object.setPrototypeOf(event, PadEvent.prototype);
      readOnly(event, { gamepad: pad });
      window.dispatchEvent(event);
    } catch (e) { /* a document going away */ }
  }
  define(window, '__kelvoraGamepad', { value: {
    pad: function () { return current; },
    // From the application, in every document it reaches: a state's raw values, or null when the
    // stick goes. Each document keeps its own pad and hears its own events.
    update: function (id, pressed, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY) {
      if (!installed) {
        if (id === null || withheld()) return;
        install();
      }
      if (id === null) {
        if (!current) return;
        // It leaves with every button released.
        var gone = makePad(current.id, false, 0, [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0], [0, 0, 0, 0]);
        current = null;
        fire('gamepaddisconnected', gone);
        return;
      }
      var values = [];
      for (var b = 0; b < 17; b++) values.push(((pressed >>> b) & 1) === 1 ? 1 : 0);
      values[6] = triggerValue(leftTrigger);
      values[7] = triggerValue(rightTrigger);
      var axes = [axisValue(leftX, false), axisValue(leftY, true), axisValue(rightX, false), axisValue(rightY, true)];
      var arrived = !current;
      current = makePad(id, true, pressed, values, axes);
      if (arrived) fire('gamepadconnected', current);
    }
  } });
  // A frame that starts while the top document of its origin has the pad sees it at once; any other
  // gets it with the next state.
  try {
    var top = window.top !== window && window.top.__kelvoraGamepad && window.top.__kelvoraGamepad.pad();
    if (top && top.connected && !withheld()) { current = top; install(); }
  } catch (e) { /* another origin */ }
})();
)JS";
}

// Builds one self-contained call. give() updates a window if it has the script, then goes into its
// frames, nested ones included; a frame whose contentDocument is null or throws is skipped with
// everything below it. With no state the only argument is null, and the script's update returns
// before it reads the others.
std::string GamepadScript::update(const std::optional<corvane::GamepadState>& state)
{
    std::string arguments = "null";
    if (state) {
        arguments = jsString(gamepadID(state->productID)) + "," + std::to_string(state->pressed) + ","
            + std::to_string(state->leftTrigger) + "," + std::to_string(state->rightTrigger);
        // The axes are passed by position, so their order must be left X, left Y, right X, right
        // Y, as the script's update names them.
        for (std::int16_t axis : state->axes)
            arguments += "," + std::to_string(axis);
    }
    // The top document and every frame of its origin, as far as a script can reach.
    return "(function(){function give(win){if(win.__kelvoraGamepad)win.__kelvoraGamepad.update(" + arguments
        + ");var owners=win.document.querySelectorAll('iframe, frame');for(var i=0;i<owners.length;i++){"
          "var "
          "doc=null;try{doc=owners[i].contentDocument;}catch(e){}if(doc&&doc.defaultView)give(doc."
          "defaultView);}}"
          "give(window);})();";
}

} // namespace kelvora
