// Builds the key-event scripts from their fixed pieces; every inserted text value passes through jsString.
#include "PageScript.h"

#include <KelvoraPageExtension/ChannelMessage.h>

namespace kelvora {

std::string PageScript::keyFunctions()
{
    // Every document a press reaches gets one event, at its focused element, as a key press gives it.
    // A key press goes to the focused frame whatever its origin; a script reaches only the documents
    // of its own origin, so the search for the focused frame stops at the first frame it cannot
    // enter and names that frame by its path (its index among each ancestor's frames, from the top),
    // for code that can enter it to go on from there.
    return R"JS((function () {
  'use strict';
  function pathOf(win) {
    var path = [];
    while (win !== win.parent) {
      var parent = win.parent, index = -1;
      for (var i = 0; i < parent.length; i++) { if (parent[i] === win) { index = i; break; } }
      path.unshift(index);
      win = parent;
    }
    return path.join(',');
  }
  function focusedElement(doc) {
    var element = doc.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement) element = element.shadowRoot.activeElement;
    return element || doc.body || doc.documentElement;
  }
  // e: type, key, code, keyCode, location, modifiers, charCode, repeat.
  function fireIn(win, e) {
    var target = focusedElement(win.document);
    if (!target) return;
    function make(type, keyCode, charCode) {
      return new win.KeyboardEvent(type, {
        key: e[1], code: e[2], keyCode: keyCode, which: keyCode, charCode: charCode, location: e[4],
        repeat: e[7], shiftKey: (e[5] & 1) !== 0, ctrlKey: (e[5] & 2) !== 0, altKey: (e[5] & 4) !== 0,
        view: win, bubbles: true, cancelable: true, composed: true
      });
    }
    var wanted = target.dispatchEvent(make(e[0], e[3], 0));
    if (e[0] === 'keydown' && e[6] && wanted) target.dispatchEvent(make('keypress', e[6], e[6]));
  }
  function inner(owner) {
    try { return owner.contentDocument; } catch (x) { return null; }
  }
  // The document and every frame below it that shares its origin.
  function fireInTree(win, e) {
    fireIn(win, e);
    var owners = win.document.querySelectorAll('iframe, frame');
    for (var i = 0; i < owners.length; i++) {
      var doc = inner(owners[i]);
      if (doc && doc.defaultView) fireInTree(doc.defaultView, e);
    }
  }
  // Follows the focus down from the document: fires in the focused document if it can enter it
  // (unless `e` is null) and returns '', else returns the path of the frame it cannot enter.
  function followFocus(win, e) {
    var doc = win.document;
    for (;;) {
      var owner = doc.activeElement;
      if (!owner || (owner.localName !== 'iframe' && owner.localName !== 'frame') || !owner.contentWindow) {
        if (e) fireIn(doc.defaultView, e);
        return '';
      }
      var next = inner(owner);
      if (!next) return pathOf(owner.contentWindow);
      doc = next;
    }
  }
  return {
    // In the top document: fires in it and every frame of its origin, and returns the path of the
    // focused frame if that is of another origin ('' if it was reached).
    page: function () { var e = Array.prototype.slice.call(arguments); fireInTree(window, e); return followFocus(window, null); },
    // In a frame of another origin that holds the focus: fires in its focused document, or returns
    // the path of the next frame down that it cannot enter.
    focused: function () { return followFocus(window, Array.prototype.slice.call(arguments)); },
    // In the top document: the path of the focused frame if that is of another origin, else ''.
    unreached: function () { return followFocus(window, null); },
    path: function () { return pathOf(window); },
    active: function () { return !navigator.userActivation || navigator.userActivation.isActive; },
    // WebKit ends the user activation a script of the application runs with when the script's
    // gesture ends, unless something still holds the gesture: a timer made during it does, so the
    // activation then lasts as a key press's does. The timers never fire; they go with the document,
    // or here once the page has no activation to lose.
    keep: function () {
      var held = window.__kelvoraKeepers || (window.__kelvoraKeepers = []);
      held.push(setTimeout(function () {}, 2147483647));
      if (held.length > 1024) clearTimeout(held.shift());
    },
    release: function () {
      var held = window.__kelvoraKeepers || [];
      while (held.length) clearTimeout(held.pop());
    }
  };
})())JS";
}

std::string PageScript::keyEvent(const KeyStroke& press, bool waitsForFocusedFrame)
{
    const KeyStroke::Values v = press.values();
    std::string script;
    script.reserve(4700);
    script += "(function(){\n  var keys = " + keyFunctions() + ";\n";
    if (waitsForFocusedFrame)
        script
            += "  if (keys.unreached() !== '') throw new Error(" + jsString(focusedFrameUnreached) + ");\n";
    script += "  keys.page(" + jsString(v.type) + ", " + jsString(v.key) + ", " + jsString(v.code) + ", "
        + std::to_string(v.keyCode) + ", " + std::to_string(v.location) + ", " + std::to_string(v.modifiers)
        + ", " + std::to_string(v.charCode) + ", " + (v.repeat ? "true" : "false") + ");\n";
    // Every script the web view evaluates is a user gesture that ends the page's activation when it
    // ends: a keyup kept as well leaves the keydown's activation standing.
    script += "  keys.keep();\n  return true;\n})();";
    return script;
}

bool PageScript::isFocusedFrameUnreached(const std::string& error)
{
    return error.find(focusedFrameUnreached) != std::string::npos;
}

std::string PageScript::grantActivation()
{
    return std::string("typeof ") + channel::grantFunctionName + " === 'function' && "
        + channel::grantFunctionName + "();";
}

} // namespace kelvora
