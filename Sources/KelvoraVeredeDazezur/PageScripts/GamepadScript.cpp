// The gamepad the page sees is built from the engine's own prototypes, so instanceof Gamepad,
// GamepadButton and GamepadEvent hold, with read-only own properties in place of the native getters.
#include "GamepadScript.h"

#include "JsString.h"

#include <cstdio>

namespace kelvora {

// Produces the scripts that show the arcade stick to a page as a standard gamepad. documentStart()
// gives the script that installs the __kelvoraGamepad object in a document, and update() gives the
// one that passes that object a new state or its absence. Between them GamepadValues::of flattens
// the state into an id and a row of integers, whose order must match the parameters of the page's
// update function. Scaling to the browser's ranges happens in the page, so raw numbers cross over.
// Documents without the installed object are passed over by an update.
std::string GamepadScript::gamepadID(std::uint16_t productID)
{
    // The finished id takes 48 characters and its terminator, so it fits; the size given to
    // snprintf keeps a longer text from overrunning the buffer.
    char text[64];
    // The braces convert the 16-bit value to the unsigned int that %x expects without narrowing.
    // The width pads with zeros, so 0x2a appears as 002a.
    std::snprintf(
        text, sizeof text, "8BitDo Arcade Stick (Vendor: 2dc8 Product: %04x)", unsigned {productID});
    return text;
}

std::string GamepadScript::heldButtons(const corvane::GamepadState& state)
{
    // The position of a name is its button index, the same numbering the page script uses when it
    // puts the triggers at 6 and 7. If buttonCount grew without a name here, the last entries
    // would be null pointers, which append must not be given.
    static constexpr const char* names[corvane::GamepadState::buttonCount] = {"A", "B", "X", "Y", "LB", "RB",
        "LT", "RT", "View", "Menu", "LS", "RS", "Up", "Down", "Left", "Right", "Guide"};
    std::string text;
    for (std::size_t button = 0; button < corvane::GamepadState::buttonCount; ++button)
        if (state.isPressed(button)) text.append(text.empty() ? "" : " ").append(names[button]);
    return text.empty() ? "(none)" : text;
}

// The guards at the top make a second run in the same document do nothing, and stop where the
// engine lacks the gamepad types. The engine's getGamepads is saved before it is replaced, because
// the permission test and the answers given before installation both call it. A child frame
// finally asks the top document for its state, which works within one origin; for another origin
// the access throws and is ignored. That last step calls start, so it has to follow the definition
// of __kelvoraGamepad.
std::string GamepadScript::documentStart()
{
    // A trigger of 1023 becomes 1. A vertical axis of -32768 is negated to 32768, slightly over 1
    // after the division, and is clamped to 1. Each state makes a new pad with frozen arrays, so a
    // pad the page kept does not change. The order around events matters: on arrival the pad is
    // set before gamepadconnected fires, and on departure it is cleared before
    // gamepaddisconnected, so a listener that calls getGamepads sees the new situation. The 17 in
    // the loops has to agree with the number of buttons in the state.
    return R"JS((function () {
  'use strict';
  if (window.__kelvoraGamepad) return;
  var Pad = window.Gamepad, Button = window.GamepadButton, PadEvent = window.GamepadEvent;
  if (!Pad || !Button || !PadEvent) return;
  // Taken before the page's scripts can change them: other documents call in here too.
  var define = Object.defineProperty, apply = Reflect.apply, copy = Array.prototype.slice;
  var current = null; // this document's pad, or null while there is none
  var taken = null; // the stick's raw values it was made from
  var installed = false; // the document has the stick's gamepad, from its first state on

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
  // This document's pad from the stick's raw values: id, buttons pressed, the triggers, the four axes.
  function take(values) {
    var pressed = values[1], buttons = [];
    for (var b = 0; b < 17; b++) buttons.push(((pressed >>> b) & 1) === 1 ? 1 : 0);
    buttons[6] = triggerValue(values[2]);
    buttons[7] = triggerValue(values[3]);
    taken = values;
    current = makePad(values[0], true, pressed, buttons,
      [axisValue(values[4], false), axisValue(values[5], true), axisValue(values[6], false), axisValue(values[7], true)]);
  }
  // The engine's own, before anything replaces it: it refuses a frame whose embedder withholds the
  // gamepad (an iframe's allow attribute, a Permissions-Policy header), and such a frame keeps it.
  var engineGetGamepads = Navigator.prototype.getGamepads;
  function withheld() {
    try { if (engineGetGamepads) engineGetGamepads.call(navigator); return false; } catch (e) { return true; }
  }
  function pads() { return current && current.connected ? [current] : []; }
  // navigator.getGamepads is this document's from its start, so a page that takes it as it starts (a
  // game's shim, a bound copy) reads the stick's pad later: until the document has the stick's gamepad
  // it answers as the engine's own, which it looks like, and throws what that throws.
  if (engineGetGamepads) {
    define(Navigator.prototype, 'getGamepads', {
      configurable: true, writable: true, enumerable: true,
      value: new Proxy(engineGetGamepads, { apply: function (engine, self, args) {
        return installed ? pads() : apply(engine, self, args);
      } })
    });
  }
  function own() {
    installed = true;
    // An engine without a function of its own (the gamepad switched off) gets one with the first state.
    if (!engineGetGamepads) {
      define(Navigator.prototype, 'getGamepads', {
        configurable: true, writable: true, enumerable: true, value: function getGamepads() { return pads(); }
      });
    }
  }
  function fire(type, pad) {
    try {
      var event = new Event(type);
      Object.setPrototypeOf(event, PadEvent.prototype);
      readOnly(event, { gamepad: pad });
      window.dispatchEvent(event);
    } catch (e) { /* a document going away */ }
  }
  define(window, '__kelvoraGamepad', { value: Object.freeze({
    // What a frame that starts now takes from this document: nothing unless it has the stick's
    // gamepad, else its pad's raw values ([null] while the stick is not there).
    state: function () { return installed ? (taken ? apply(copy, taken, []) : [null]) : null; },
    // From the application, in every document it reaches: a state's raw values, or null when the
    // stick goes. Each document keeps its own pad and hears its own events.
    update: function (id, pressed, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY) {
      if (!installed) {
        if (id === null || withheld()) return;
        own();
      }
      if (id === null) {
        if (!current) return;
        // It leaves with every button released.
        var gone = makePad(current.id, false, 0, [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0], [0, 0, 0, 0]);
        current = null;
        taken = null;
        fire('gamepaddisconnected', gone);
        return;
      }
      var arrived = !current;
      take([id, pressed, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY]);
      if (arrived) fire('gamepadconnected', current);
    },
    // A document that starts while the page has the stick's gamepad has it from its start, the pad
    // as the page has it now (with a null id while the stick is not there), without an event: the
    // page's own scripts have not run yet.
    start: function (id, pressed, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY) {
      if (installed || withheld()) return;
      own();
      if (id !== null) take([id, pressed, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY]);
    }
  }) });
  // A frame of the top document's origin takes the page's gamepad from it; the application's extension
  // gives it to frames of every origin.
  try {
    var page = window.top !== window && window.top.__kelvoraGamepad && window.top.__kelvoraGamepad.state();
    if (page) apply(window.__kelvoraGamepad.start, null, page);
  } catch (e) { /* another origin */ }
})();
)JS";
}

GamepadValues GamepadValues::of(const corvane::GamepadState& state)
{
    GamepadValues values;
    values.id = GamepadScript::gamepadID(state.productID);
    // The buttons travel as one integer in which the page reads bit i as button i: 513 is 1 + 512,
    // buttons 0 and 9.
    values.numbers[0] = static_cast<int>(state.pressed);
    values.numbers[1] = state.leftTrigger;
    values.numbers[2] = state.rightTrigger;
    // The axes follow the button mask and the two triggers, hence the offset of 3. In the page the
    // id comes first, so numbers[3] arrives as values[4], the left stick's horizontal axis.
    // Another order here would swap controls without any error.
    for (std::size_t axis = 0; axis < state.axes.size(); ++axis)
        values.numbers[3 + axis] = state.axes[axis];
    return values;
}

// Builds one script that starts at the top window and descends through its frames. Each document's
// frames are searched even if that document has no gamepad object. A frame whose document cannot
// be reached gives null or throws, and is skipped together with everything below it.
std::string GamepadScript::update(const std::optional<corvane::GamepadState>& state)
{
    // Without a state the call is update(null), which the page takes as the stick being gone; a
    // document that never had the gamepad ignores it.
    std::string arguments = "null";
    if (state) {
        const GamepadValues values = GamepadValues::of(*state);
        // The id is the only text among the arguments, so it alone needs quoting. The integers are
        // appended in array order after it, each with its own leading comma.
        arguments = jsString(values.id);
        for (int number : values.numbers)
            arguments.append(",").append(std::to_string(number));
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
