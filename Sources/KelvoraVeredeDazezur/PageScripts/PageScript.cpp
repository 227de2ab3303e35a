// Builds the page scripts from their fixed pieces; every inserted text value passes through jsString.
#include "PageScript.h"

#include "DOMKey.h"

#include <KelvoraPageExtension/ChannelMessage.h>

namespace kelvora {

namespace {

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of text (Unicode's table of well-formed byte
// sequences), and its code point; 0 when the first byte does not begin one.
std::size_t decodeOne(std::string_view text, char32_t& c)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0; // no overlong forms
        if (b0 == 0xED) high = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90; // no overlong forms
        if (b0 == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) return 0;
    }
    char32_t value = b0 & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (at(i) & 0x3F);
    c = value;
    return length;
}

constexpr std::string_view hexDigits = "0123456789abcdef";

std::string binaryByte(std::uint8_t byte)
{
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i) {
        if (byte & (0x80 >> i)) bits[static_cast<std::size_t>(i)] = '1';
    }
    return bits;
}

// Each code point of the text in order, a byte that starts no valid UTF-8 sequence as U+FFFD.
template <class Each> void forEachCodePoint(std::string_view text, Each each)
{
    while (!text.empty()) {
        char32_t c;
        std::size_t length = decodeOne(text, c);
        if (length == 0) {
            c = U'\uFFFD';
            length = 1;
        }
        text.remove_prefix(length);
        each(c);
    }
}

} // namespace

std::string jsString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    forEachCodePoint(text, [&out](char32_t c) {
        switch (c) {
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 0xF];
            } else {
                appendUTF8(out, c);
            }
        }
    });
    out += '"';
    return out;
}

std::string validText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c) { appendUTF8(out, c); });
    return out;
}

KeyStroke::Values KeyStroke::values() const
{
    return {down ? "keydown" : "keyup", std::string(DOMKey::key(key)), std::string(DOMKey::code(key)),
        DOMKey::keyCode(key), DOMKey::location(key), modifiers, down ? DOMKey::charCode(key, modifiers) : 0,
        repeat};
}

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

namespace {

// Each panel script and its function share one text: the function's parameters, and the expressions
// the values enter by (a literal in the script, a parameter in the function). The script calls it.

std::string visibilitySource(std::string_view parameters, std::string_view show)
{
    std::string script;
    script.reserve(1300);
    script += "(function(" + std::string(parameters) + "){\n";
    script += "  var h = document.getElementById('__kelvora_hud');\n";
    script += "  if(!h){\n";
    script += "    h = document.createElement('div'); h.id='__kelvora_hud';\n";
    script += "    h.style.cssText='position:fixed;z-index:2147483647;right:10px;bottom:10px;width:360px;'\n";
    script += "      +'max-height:60vh;overflow:hidden;background:rgba(6,8,22,.92);color:#a7f3ff;'\n";
    script += "      +'font:11px/1.45 ui-monospace,Menlo,monospace;border:1px solid "
              "#12406a;border-radius:8px;'\n";
    script += "      +'padding:8px 10px;box-shadow:0 6px 30px rgba(0,0,0,.5);pointer-events:none;"
              "white-space:pre-wrap';\n";
    script += "    h.innerHTML='<div style=\\\"color:#00e7ff;font-weight:700;margin-bottom:4px\\\">"
              "\U0001F579\uFE0F CONTROLLER DEBUG'\n";
    script += "      +'<span style=\\\"float:right;color:#6b72a6\\\">F1 to hide</span></div>'\n";
    script += "      +'<div id=\\\"__kelvora_hud_status\\\">stick: (starting\u2026)</div>'\n";
    script += "      +'<div id=\\\"__kelvora_hud_raw\\\" style=\\\"color:#8fe;margin-top:3px\\\">reports: "
              "0</div>'\n";
    script += "      +'<div id=\\\"__kelvora_hud_keys\\\" style=\\\"color:#33ff88;margin-top:3px\\\">"
              "keys: (press a button)</div>'\n";
    script += "      +'<div id=\\\"__kelvora_hud_hits\\\" style=\\\"color:#c9d1ff;margin-top:4px;"
              "font-size:10px\\\"></div>';\n";
    script += "    document.documentElement.appendChild(h);\n";
    script += "  }\n";
    script += "  h.style.display = " + std::string(show) + " ? 'block':'none';\n";
    script += "  return true;\n";
    script += "})";
    return script;
}

// One panel line's text set, if the page has the line: the statement every update is made of.
std::string setText(std::string_view variable, std::string_view id, std::string_view text)
{
    const std::string name(variable);
    return "var " + name + "=document.getElementById('" + std::string(id) + "');if(" + name + ")" + name
        + ".textContent=" + std::string(text) + ";";
}

std::string panelFunction(std::string_view parameters, const std::string& body)
{
    return "(function(" + std::string(parameters) + "){" + body + "})";
}

std::string statusSource(std::string_view parameters, std::string_view text)
{
    return panelFunction(parameters, setText("e", "__kelvora_hud_status", "'stick: '+" + std::string(text)));
}

std::string noticeSource(std::string_view parameters, std::string_view text)
{
    return panelFunction(parameters, setText("e", "__kelvora_hud_status", text));
}

std::string reportSource(std::string_view parameters, std::string_view line, std::string_view held)
{
    return panelFunction(parameters,
        setText("e", "__kelvora_hud_raw", line)
            + setText("k", "__kelvora_hud_keys", "'held: '+" + std::string(held)));
}

std::string hitsSource(std::string_view parameters, std::string_view line)
{
    return panelFunction(parameters, setText("e", "__kelvora_hud_hits", line));
}

} // namespace

std::string PageScript::panelFunctions()
{
    // In the order of PanelUpdate::Call.
    return "[" + visibilitySource("show", "show") + ",\n" + statusSource("text", "text") + ",\n"
        + noticeSource("text", "text") + ",\n" + reportSource("line, held", "line", "held") + ",\n"
        + hitsSource("line", "line") + "]";
}

std::string PageScript::visibility(bool show)
{
    return visibilitySource("", show ? "true" : "false") + "();";
}

std::string PageScript::status(std::string_view statusText)
{
    return statusSource("", jsString(statusText)) + "();";
}

std::string PageScript::notice(std::string_view text) { return noticeSource("", jsString(text)) + "();"; }

std::string PageScript::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    return reportSource("", jsString(reportText(packets, b4, b5)), jsString(heldText(keys))) + "();";
}

std::string PageScript::hits(const std::map<std::string, std::int64_t>& panelHits)
{
    return hitsSource("", jsString(hitsText(panelHits))) + "();";
}

// PanelUpdate

PanelUpdate PanelUpdate::visibility(bool show) { return {Call::visibility, show, {}, {}}; }

PanelUpdate PanelUpdate::status(std::string_view statusText)
{
    return {Call::status, false, validText(statusText), {}};
}

PanelUpdate PanelUpdate::notice(std::string_view text) { return {Call::notice, false, validText(text), {}}; }

PanelUpdate PanelUpdate::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    return {Call::report, false, PageScript::reportText(packets, b4, b5), PageScript::heldText(keys)};
}

PanelUpdate PanelUpdate::hits(const std::map<std::string, std::int64_t>& panelHits)
{
    return {Call::hits, false, validText(PageScript::hitsText(panelHits)), {}};
}

PanelUpdate::Part PanelUpdate::part() const
{
    switch (call) {
    case Call::visibility:
        return Part::visibility;
    case Call::status:
    case Call::notice:
        return Part::status;
    case Call::report:
        return Part::report;
    case Call::hits:
        break;
    }
    return Part::hits;
}

std::string PanelUpdate::script() const
{
    switch (call) {
    case Call::visibility:
        return PageScript::visibility(show);
    case Call::status:
        return PageScript::status(first);
    case Call::notice:
        return PageScript::notice(first);
    case Call::report:
        return reportSource("", jsString(first), jsString(second)) + "();";
    case Call::hits:
        break;
    }
    return hitsSource("", jsString(first)) + "();";
}

std::string PageScript::statusText(const corvane::StickStatus& status)
{
    using Case = corvane::StickStatus::Case;
    switch (status.kind) {
    case Case::connected:
        return "CONNECTED \u2014 " + status.text;
    case Case::busy:
        return "BUSY (another program holds it) \u2014 " + status.text;
    case Case::error:
        return "ERROR \u2014 " + status.text;
    case Case::searching:
        break;
    }
    return "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)";
}

std::string PageScript::reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5)
{
    return "reports: " + std::to_string(packets) + "   b4=" + binaryByte(b4) + " b5=" + binaryByte(b5);
}

std::string PageScript::heldText(corvane::KeySet keys)
{
    if (keys.empty()) return "(none)";
    std::string text;
    for (corvane::ArcadeKey key : keys) { // KeySet iterates in key order
        if (!text.empty()) text += ' ';
        text += key.name();
    }
    return text;
}

std::string PageScript::hitsText(const std::map<std::string, std::int64_t>& panelHits)
{
    // std::map orders std::string keys byte by byte as unsigned values, that is by code point.
    std::string text = "hits  ";
    bool first = true;
    for (const auto& [name, count] : panelHits) {
        if (!first) text += "  ";
        first = false;
        text += name + ":" + std::to_string(count);
    }
    return text;
}

} // namespace kelvora
