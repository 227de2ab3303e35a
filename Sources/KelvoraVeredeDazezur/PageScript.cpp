// Builds the page scripts from their fixed pieces; every inserted text value passes through jsString.
#include "PageScript.h"

#include "DOMKey.h"

namespace kelvora {

namespace {

// Assembles the JavaScript text that the page runs for key events and for the debug panel.
// Inserted text is decoded one code point at a time and encoded again, so malformed bytes are
// replaced before the text is quoted. The panel scripts come from shared source builders: literal
// values and an empty parameter list give a script that calls itself, while parameter names give a
// reusable function. PanelUpdate holds such an update as data, and its script() returns the
// self-calling form. Updates find the panel's lines by the ids that the overlay source creates, so
// both must use the same ids.
void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Each longer form puts the top bits in the lead byte and six bits in every byte after it.
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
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
    // Reads the first byte without a size check, so the text must not be empty; both callers loop
    // only while text remains.
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    // They end in the final else, as do stray continuation bytes and F5 to FF.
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
    // Must come before the reads of the later bytes, which would otherwise run past the end of a
    // truncated sequence.
    if (text.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    // The second byte was already held to its narrower range above; the third and fourth have no
    // such limits, so the general test is enough for them.
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) return 0;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 80 94 starts as 0x2, becomes 0x80 after the second byte and 0x2014 after
    // the third.
    char32_t value = b0 & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (at(i) & 0x3F);
    // c is written only on success, so after a result of 0 the caller has to set it before using
    // it.
    c = value;
    return length;
}

constexpr std::string_view hexDigits = "0123456789abcdef";

std::string binaryByte(std::uint8_t byte)
{
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i) {
        // Tests from the highest bit down, so the text reads as the number is written: 0x05 sets
        // positions 5 and 7 and gives 00000101.
        if (byte & (0x80 >> i)) bits[static_cast<std::size_t>(i)] = '1';
    }
    return bits;
}

} // namespace

std::string jsString(std::string_view text)
{
    std::string out;
    // Room for the text and its two quotes; escapes and replacements can still make the string
    // grow.
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        char32_t c;
        std::size_t length = decodeOne(text, c);
        // Advancing by a single byte lets decoding resume at the next one. A text that ends in the
        // cut-off sequence E2 80 therefore yields two replacement characters, one for each byte.
        if (length == 0) {
            c = U'\uFFFD';
            length = 1;
        }
        text.remove_prefix(length);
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
    }
    out += '"';
    return out;
}

// Makes the same replacements as jsString but adds no quotes or escapes, for text that is kept as
// a plain value. Valid text comes out unchanged, so passing the result through jsString later
// replaces nothing more.
std::string validText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c;
        std::size_t length = decodeOne(text, c);
        if (length == 0) {
            c = U'\uFFFD';
            length = 1;
        }
        text.remove_prefix(length);
        appendUTF8(out, c);
    }
    return out;
}

std::string PageScript::keyEvent(corvane::ArcadeKey key, bool down)
{
    // Converted once because the script uses the number twice, for keyCode and for which.
    const std::string keyCode = std::to_string(DOMKey::keyCode(key));
    std::string script;
    script.reserve(1100);
    script += "(function(){\n";
    script += "  var type = " + jsString(down ? "keydown" : "keyup") + ";\n";
    script += "  function fire(target){\n";
    script += "    try {\n";
    // The event is built inside fire, so each target gets a new one and a preventDefault on one
    // target does not carry over to the next.
    script += "      var ev = new KeyboardEvent(type, {\n";
    script += "        key: " + jsString(DOMKey::key(key)) + ", code: " + jsString(DOMKey::code(key)) + ",\n";
    script += "        keyCode: " + keyCode + ", which: " + keyCode + ",\n";
    // Only the keys of one side of the keyboard say which; the arcade's own keys never do.
    if (const int location = DOMKey::location(key))
        script += "        location: " + std::to_string(location) + ",\n";
    script += "        bubbles: true, cancelable: true, composed: true\n";
    script += "      });\n";
    script += "      target.dispatchEvent(ev);\n";
    script += "    } catch(e) { /* dead frame / cross-origin: skip */ }\n";
    script += "  }\n";
    script += "  // 1) top document + focused element (shell listens on window; inputs on the element)\n";
    script += "  fire(document);\n";
    // With nothing focused, activeElement is normally the body; the test then leaves the dispatch
    // on the document as the only one in this document.
    script += "  if (document.activeElement && document.activeElement !== document.body) "
              "fire(document.activeElement);\n";
    script += "  // 2) same-origin child iframes (the game runs in one and listens on its own window)\n";
    script += "  var frames = document.querySelectorAll('iframe');\n";
    script += "  for (var i=0;i<frames.length;i++){\n";
    script += "    try {\n";
    script += "      var w = frames[i].contentWindow, d = frames[i].contentDocument;\n";
    // For a frame of another origin contentDocument is null, and reading dispatchEvent from its
    // window throws inside fire, whose own catch lets the loop go on.
    script += "      if (w) fire(w);\n";
    script += "      if (d) fire(d);\n";
    script += "    } catch(e) { /* cross-origin iframe: shell forwards focus instead */ }\n";
    script += "  }\n";
    script += "  return true;\n";
    script += "})();";
    return script;
}

// Returns a function expression without a call, so the same source serves for every event. Unlike
// the keyEvent script, it takes location as an argument each time and sets it even when it is 0. A
// change to the targets or the event options in one of the two has to be made in the other as
// well.
std::string PageScript::keyEventFunction()
{
    return "(function(type, key, code, keyCode, location){\n"
           "  function fire(target){\n"
           "    try {\n"
           "      var ev = new KeyboardEvent(type, {\n"
           "        key: key, code: code,\n"
           "        keyCode: keyCode, which: keyCode, location: location,\n"
           "        bubbles: true, cancelable: true, composed: true\n"
           "      });\n"
           "      target.dispatchEvent(ev);\n"
           "    } catch(e) { /* dead frame / cross-origin: skip */ }\n"
           "  }\n"
           "  fire(document);\n"
           "  if (document.activeElement && document.activeElement !== document.body) "
           "fire(document.activeElement);\n"
           "  var frames = document.querySelectorAll('iframe');\n"
           "  for (var i=0;i<frames.length;i++){\n"
           "    try {\n"
           "      var w = frames[i].contentWindow, d = frames[i].contentDocument;\n"
           "      if (w) fire(w);\n"
           "      if (d) fire(d);\n"
           "    } catch(e) { /* cross-origin iframe */ }\n"
           "  }\n"
           "  return true;\n"
           "})";
}

namespace {

// Each panel script and its function share one text: the function's parameters, and the expressions
// the values enter by (a literal in the script, a parameter in the function). The script calls it.

std::string overlaySource(std::string_view parameters, std::string_view show)
{
    std::string script;
    script.reserve(1300);
    // The parameters and the show expression must fit together: "show" with "show" tests the
    // argument, while an empty list with "true" writes the constant into the script.
    script += "(function(" + std::string(parameters) + "){\n";
    script += "  var h = document.getElementById('__kelvora_hud');\n";
    // The panel is built only when its id is not found, so later calls change just its visibility
    // and keep the text its lines already have.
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
    // Appended to the root element, so the panel does not depend on the page having a body.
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
    // The text argument is a script expression, not plain text: callers pass a jsString literal, a
    // parameter name or a concatenation. The variable and id go in unescaped, so they must be
    // plain identifiers. Variable e with the id __kelvora_hud_hits and the expression line gives
    // "var e=document.getElementById('__kelvora_hud_hits');if(e)e.textContent=line;". Using
    // textContent keeps markup in the value from being parsed as HTML.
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
    // The prefix is joined by the script when it runs, because in the function form the text is
    // not known until the call.
    return panelFunction(parameters, setText("e", "__kelvora_hud_status", "'stick: '+" + std::string(text)));
}

std::string noticeSource(std::string_view parameters, std::string_view text)
{
    // Writes to the same element as statusSource, so a notice and a status replace each other and
    // the later one stays visible.
    return panelFunction(parameters, setText("e", "__kelvora_hud_status", text));
}

std::string reportSource(std::string_view parameters, std::string_view line, std::string_view held)
{
    // Both statements share one function body, so they use different variables, e and k. Each
    // checks its own element, and one missing line does not stop the other from being set.
    return panelFunction(parameters,
        setText("e", "__kelvora_hud_raw", line)
            + setText("k", "__kelvora_hud_keys", "'held: '+" + std::string(held)));
}

std::string hitsSource(std::string_view parameters, std::string_view line)
{
    return panelFunction(parameters, setText("e", "__kelvora_hud_hits", line));
}

} // namespace

// Gives one array literal of five uncalled functions: overlay, status, notice, report, hits.
// Position is all that tells them apart, so a new function or a new order must be matched in the
// enum. Each builder receives a parameter name as its value expression, and arguments are passed
// at the call instead of being quoted into the source.
std::string PageScript::panelFunctions()
{
    // In the order of PanelUpdate::Call.
    return "[" + overlaySource("show", "show") + ",\n" + statusSource("text", "text") + ",\n"
        + noticeSource("text", "text") + ",\n" + reportSource("line, held", "line", "held") + ",\n"
        + hitsSource("line", "line") + "]";
}

std::string PageScript::overlay(bool show) { return overlaySource("", show ? "true" : "false") + "();"; }

std::string PageScript::status(std::string_view statusText)
{
    return statusSource("", jsString(statusText)) + "();";
}

std::string PageScript::notice(std::string_view text) { return noticeSource("", jsString(text)) + "();"; }

// Formats the values here and quotes the finished lines, so the page only assigns text. Both lines
// go in one script and change together.
std::string PageScript::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    return reportSource("", jsString(reportText(packets, b4, b5)), jsString(heldText(keys))) + "();";
}

std::string PageScript::hits(const std::map<std::string, std::int64_t>& hudHits)
{
    return hitsSource("", jsString(hitsText(hudHits))) + "();";
}

// PanelUpdate

PanelUpdate PanelUpdate::overlay(bool show) { return {Call::overlay, show, {}, {}}; }

// Stores the bare status text. The "stick: " prefix is left to the panel script and must not be
// added here, or it would show twice.
PanelUpdate PanelUpdate::status(std::string_view statusText)
{
    return {Call::status, false, validText(statusText), {}};
}

PanelUpdate PanelUpdate::notice(std::string_view text) { return {Call::notice, false, validText(text), {}}; }

// Stores the two finished lines, not the counters, so the update no longer depends on the packet
// bytes or the key set.
PanelUpdate PanelUpdate::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    return {Call::report, false, PageScript::reportText(packets, b4, b5), PageScript::heldText(keys)};
}

PanelUpdate PanelUpdate::hits(const std::map<std::string, std::int64_t>& hudHits)
{
    return {Call::hits, false, validText(PageScript::hitsText(hudHits)), {}};
}

// Tells which piece of the panel an update writes. Status and notice share a part because they set
// the same line.
PanelUpdate::Part PanelUpdate::part() const
{
    switch (call) {
    case Call::overlay:
        return Part::overlay;
    case Call::status:
    case Call::notice:
        return Part::status;
    case Call::report:
        return Part::report;
    case Call::hits:
        // Hits leaves the switch for the return below, which also gives the function a result on
        // every path. A Call value added without a case would be taken for hits.
        break;
    }
    return Part::hits;
}

std::string PanelUpdate::script() const
{
    switch (call) {
    case Call::overlay:
        return PageScript::overlay(show);
    case Call::status:
        return PageScript::status(first);
    case Call::notice:
        return PageScript::notice(first);
    // The lines were formatted when the update was made, so they go straight to the source
    // builder; PageScript::report would need the raw values again. Hits does the same below.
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
    // The only state that ignores status.text; its message is fixed.
    case Case::searching:
        break;
    }
    return "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)";
}

std::string PageScript::reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5)
{
    // With 12 packets, 0x05 and 0x80 the line is "reports: 12   b4=00000101 b5=10000000". The
    // bytes keep a fixed width of eight digits.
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

std::string PageScript::hitsText(const std::map<std::string, std::int64_t>& hudHits)
{
    // std::map orders std::string keys byte by byte as unsigned values, that is by code point.
    std::string text = "hits  ";
    // The text already starts with its heading, so testing it for emptiness could not tell the
    // first entry. Counts of 3 for a and 1 for b give "hits  a:3  b:1"; an empty map leaves just
    // the heading.
    bool first = true;
    for (const auto& [name, count] : hudHits) {
        if (!first) text += "  ";
        first = false;
        text += name + ":" + std::to_string(count);
    }
    return text;
}

} // namespace kelvora
