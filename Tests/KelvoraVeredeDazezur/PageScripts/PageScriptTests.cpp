// The script text the page receives: the DOM key table, jsString, the key-event and panel visibility scripts
// byte for byte, the panel's update scripts and the status texts.
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using corvane::ArcadeKey;
using corvane::KeySet;
using corvane::StickStatus;
using kelvora::DOMKey;
using kelvora::jsString;
using kelvora::KeyStroke;
using kelvora::PageScript;

namespace {

const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
std::string quoted(const std::string& inner) { return "\"" + inner + "\""; }

} // namespace

TEST(DOMKey, TableRowsAndTheirTraps)
{
    struct Row {
        ArcadeKey key;
        const char* domKey;
        const char* code;
        int keyCode;
    };
    using K = ArcadeKey;
    const Row rows[] = {
        {K::space, " ", "Space", 32},
        {K::enter, "Enter", "Enter", 13},
        {K::escape, "Escape", "Escape", 27},
        {K::shift, "Shift", "ShiftLeft", 16},
        {K::arrowLeft, "ArrowLeft", "ArrowLeft", 37},
        {K::arrowRight, "ArrowRight", "ArrowRight", 39},
        {K::arrowDown, "ArrowDown", "ArrowDown", 40},
        {K::arrowUp, "ArrowUp", "ArrowUp", 38},
        {K::z, "z", "KeyZ", 90},
        {K::x, "x", "KeyX", 88},
        {K::c, "c", "KeyC", 67},
        {K::one, "1", "Digit1", 49},
        {K::two, "2", "Digit2", 50},
        {K::h, "h", "KeyH", 72},
        {K::leftBracket, "[", "BracketLeft", 219},
        {K::rightBracket, "]", "BracketRight", 221},
        // The keys key maps add.
        {K::a, "a", "KeyA", 65},
        {K::b, "b", "KeyB", 66},
        {K::d, "d", "KeyD", 68},
        {K::e, "e", "KeyE", 69},
        {K::f, "f", "KeyF", 70},
        {K::g, "g", "KeyG", 71},
        {K::i, "i", "KeyI", 73},
        {K::j, "j", "KeyJ", 74},
        {K::k, "k", "KeyK", 75},
        {K::l, "l", "KeyL", 76},
        {K::m, "m", "KeyM", 77},
        {K::n, "n", "KeyN", 78},
        {K::o, "o", "KeyO", 79},
        {K::p, "p", "KeyP", 80},
        {K::q, "q", "KeyQ", 81},
        {K::r, "r", "KeyR", 82},
        {K::s, "s", "KeyS", 83},
        {K::t, "t", "KeyT", 84},
        {K::u, "u", "KeyU", 85},
        {K::v, "v", "KeyV", 86},
        {K::w, "w", "KeyW", 87},
        {K::y, "y", "KeyY", 89},
        {K::zero, "0", "Digit0", 48},
        {K::three, "3", "Digit3", 51},
        {K::four, "4", "Digit4", 52},
        {K::five, "5", "Digit5", 53},
        {K::six, "6", "Digit6", 54},
        {K::seven, "7", "Digit7", 55},
        {K::eight, "8", "Digit8", 56},
        {K::nine, "9", "Digit9", 57},
        {K::tab, "Tab", "Tab", 9},
        {K::backspace, "Backspace", "Backspace", 8},
        {K::shiftRight, "Shift", "ShiftRight", 16},
        {K::control, "Control", "ControlLeft", 17},
        {K::controlRight, "Control", "ControlRight", 17},
        {K::alt, "Alt", "AltLeft", 18},
        {K::altRight, "Alt", "AltRight", 18},
        {K::f2, "F2", "F2", 113},
        {K::f3, "F3", "F3", 114},
        {K::f4, "F4", "F4", 115},
        {K::f5, "F5", "F5", 116},
        {K::f6, "F6", "F6", 117},
        {K::f7, "F7", "F7", 118},
        {K::f8, "F8", "F8", 119},
        {K::f9, "F9", "F9", 120},
        {K::f10, "F10", "F10", 121},
        {K::f11, "F11", "F11", 122},
        {K::f12, "F12", "F12", 123},
        {K::backquote, "`", "Backquote", 192},
        {K::minus, "-", "Minus", 189},
        {K::equal, "=", "Equal", 187},
        {K::backslash, "\\", "Backslash", 220},
        {K::semicolon, ";", "Semicolon", 186},
        {K::quote, "'", "Quote", 222},
        {K::comma, ",", "Comma", 188},
        {K::period, ".", "Period", 190},
        {K::slash, "/", "Slash", 191},
    };
    std::set<int> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key.name()));
        EXPECT_EQ(DOMKey::key(row.key), row.domKey);
        EXPECT_EQ(DOMKey::code(row.key), row.code);
        EXPECT_EQ(DOMKey::keyCode(row.key), row.keyCode);
        seen.insert(static_cast<int>(row.key.declarationIndex()));
        // Only the backslash needs escaping; otherwise the literal is the text in quotes.
        EXPECT_EQ(jsString(DOMKey::key(row.key)), quoted(row.key == K::backslash ? "\\\\" : row.domKey));
        EXPECT_EQ(jsString(DOMKey::code(row.key)), quoted(row.code));
    }
    EXPECT_EQ(seen.size(), ArcadeKey::count);
    // The DOM key of space is a blank, not the key's display name; its key code is not its raw value.
    EXPECT_NE(DOMKey::key(K::space), ArcadeKey(K::space).name());
    EXPECT_NE(DOMKey::keyCode(K::space), ArcadeKey(K::space).rawValue());
    // The modifier keys say their side, as a keyboard's do (the arcade's Shift is the left one); they
    // and only they hold a modifier flag.
    for (ArcadeKey key : ArcadeKey::allCases) {
        const int expected = key == K::shift || key == K::control || key == K::alt ? 1
            : key == K::shiftRight || key == K::controlRight || key == K::altRight ? 2
                                                                                   : 0;
        EXPECT_EQ(DOMKey::location(key), expected) << key.name();
        EXPECT_EQ(DOMKey::modifierFlag(key) != 0, expected != 0) << key.name();
    }
    EXPECT_EQ(DOMKey::modifierFlag(K::shiftRight), DOMKey::shiftFlag);
    EXPECT_EQ(DOMKey::modifierFlag(K::control), DOMKey::controlFlag);
    EXPECT_EQ(DOMKey::modifierFlag(K::altRight), DOMKey::altFlag);
}

// The character of the keypress a keydown brings, as a US keyboard types it.
TEST(DOMKey, CharCodesAsAUSKeyboardTypesThem)
{
    using K = ArcadeKey;
    constexpr std::uint8_t none = 0, shift = DOMKey::shiftFlag, control = DOMKey::controlFlag,
                           alt = DOMKey::altFlag;
    const struct {
        ArcadeKey key;
        std::uint8_t modifiers;
        int charCode;
    } cases[] = {
        {K::z, none, 'z'},
        {K::z, shift, 'Z'},
        {K::z, shift | control, 'Z'}, // Control and Alt change nothing
        {K::a, alt, 'a'},
        {K::one, none, '1'},
        {K::one, shift, '!'},
        {K::zero, shift, ')'},
        {K::space, none, ' '},
        {K::space, shift, ' '},
        {K::enter, none, '\r'},
        {K::enter, shift, '\r'},
        {K::leftBracket, shift, '{'},
        {K::backslash, none, '\\'},
        {K::backslash, shift, '|'},
        {K::quote, shift, '"'},
        {K::slash, shift, '?'},
        {K::backquote, shift, '~'},
        {K::tab, none, '\t'}, // control characters, as WebKit gives them
        {K::backspace, none, '\b'},
        {K::escape, none, 0x1B},
        {K::f2, none, 0}, // named keys type nothing
        {K::arrowUp, none, 0},
        {K::shift, shift, 0},
        {K::f5, none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key.name()) + " with modifiers " + std::to_string(c.modifiers));
        EXPECT_EQ(DOMKey::charCode(c.key, c.modifiers), c.charCode);
    }
}

TEST(JsString, EncodesEachCodePoint)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Space", "\"Space\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"\n", "\"\\n\""},
        {"\r", "\"\\r\""},
        {"\t", "\"\\t\""},
        {"\x01", "\"\\u0001\""},
        {"\x1b", "\"\\u001b\""},
        {"\x1f", "\"\\u001f\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x08\x0b\x0c", "\"\\u0008\\u000b\\u000c\""}, // no short escapes beyond \t \n \r
        {" ", "\" \""},
        {"it's", "\"it's\""},
        {"\x7f", "\"\x7f\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"caf\u00e9 \u2014 \U0001F579\uFE0F", "\"caf\u00e9 \u2014 \U0001F579\uFE0F\""},
        {"</script><!--${`x`}", "\"</script><!--${`x`}\""},
        {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsString(c.text), c.literal);
    }
}

// Invalid UTF-8 still gives one well-formed literal: each byte that does not begin a well-formed
// sequence becomes U+FFFD, and decoding resumes at the next byte.
TEST(JsString, ReplacesEachInvalidByte)
{
    const std::string r = replacement;
    struct Case {
        const char* what;
        std::string bytes;
        std::string inner;
    };
    const Case cases[] = {
        {"lone high byte", "\xff", r},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"overlong slash", "\xc0\xaf", r + r},
        {"overlong three-byte", "\xe0\x80\xaf", r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"truncated at the end", "x\xe2\x82", "x" + r + r},
        {"truncated before a quote", "\xe2\x82\"", r + r + "\\\""},
        {"continuation eats no escape", "\xc3\\", r + "\\\\"},
        {"valid neighbours survive", "\xe2\x82\xac\xff\xf0\x9f\x98\x80",
            "\xe2\x82\xac" + r + "\xf0\x9f\x98\x80"},
        {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jsString(c.bytes), quoted(c.inner));
    }
}

// The key-event script is the key functions every document of the extension's road is given, called
// once with the event's values; it keeps the activation it runs with.
TEST(PageScript, KeyEventScriptCallsTheKeyFunctionsWithTheEventsValues)
{
    using K = ArcadeKey;
    const struct {
        KeyStroke stroke;
        const char* call;
    } cases[] = {
        {{K::space, true}, R"(keys.page("keydown", " ", "Space", 32, 0, 0, 32, false);)"},
        {{K::rightBracket, false}, R"(keys.page("keyup", "]", "BracketRight", 221, 0, 0, 0, false);)"},
        {{K::z, true, DOMKey::shiftFlag}, R"(keys.page("keydown", "z", "KeyZ", 90, 0, 1, 90, false);)"},
        {{K::shift, false, DOMKey::shiftFlag},
            R"(keys.page("keyup", "Shift", "ShiftLeft", 16, 1, 1, 0, false);)"},
        {{K::controlRight, false}, R"(keys.page("keyup", "Control", "ControlRight", 17, 2, 0, 0, false);)"},
        {{K::backslash, true, DOMKey::controlFlag | DOMKey::altFlag},
            R"(keys.page("keydown", "\\", "Backslash", 220, 0, 6, 92, false);)"},
        {{K::arrowUp, true, 0, true}, R"(keys.page("keydown", "ArrowUp", "ArrowUp", 38, 0, 0, 0, true);)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string expected = "(function(){\n  var keys = " + PageScript::keyFunctions() + ";\n  "
            + c.call + "\n  keys.keep();\n  return true;\n})();";
        EXPECT_EQ(PageScript::keyEvent(c.stroke), expected);
        EXPECT_EQ(expected.find('\r'), std::string::npos);
    }
}

TEST(PageScript, PanelVisibilityScript)
{
    const std::string shown
        = "(function(){\n"
          "  var h = document.getElementById('__kelvora_hud');\n"
          "  if(!h){\n"
          "    h = document.createElement('div'); h.id='__kelvora_hud';\n"
          "    h.style.cssText='position:fixed;z-index:2147483647;right:10px;bottom:10px;"
          "width:360px;'\n"
          "      +'max-height:60vh;overflow:hidden;background:rgba(6,8,22,.92);color:#a7f3ff;'\n"
          "      +'font:11px/1.45 ui-monospace,Menlo,monospace;border:1px solid #12406a;"
          "border-radius:8px;'\n"
          "      +'padding:8px 10px;box-shadow:0 6px 30px rgba(0,0,0,.5);pointer-events:none;"
          "white-space:pre-wrap';\n"
          "    h.innerHTML='<div style=\\\"color:#00e7ff;font-weight:700;margin-bottom:4px\\\">"
          "\xF0\x9F\x95\xB9\xEF\xB8\x8F CONTROLLER DEBUG'\n"
          "      +'<span style=\\\"float:right;color:#6b72a6\\\">F1 to hide</span></div>'\n"
          "      +'<div id=\\\"__kelvora_hud_status\\\">stick: (starting\xE2\x80\xA6)</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_raw\\\" style=\\\"color:#8fe;margin-top:3px\\\">"
          "reports: 0</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_keys\\\" style=\\\"color:#33ff88;margin-top:3px\\\">"
          "keys: (press a button)</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_hits\\\" style=\\\"color:#c9d1ff;margin-top:4px;"
          "font-size:10px\\\"></div>';\n"
          "    document.documentElement.appendChild(h);\n"
          "  }\n"
          "  h.style.display = true ? 'block':'none';\n"
          "  return true;\n"
          "})();";
    EXPECT_EQ(PageScript::visibility(true), shown);
    std::string hidden = shown;
    const std::string line17 = "h.style.display = true ?";
    hidden.replace(hidden.find(line17), line17.size(), "h.style.display = false ?");
    EXPECT_EQ(PageScript::visibility(false), hidden);
    EXPECT_EQ(shown.find('%'), std::string::npos);
}

TEST(PageScript, StatusTexts)
{
    EXPECT_EQ(PageScript::statusText(StickStatus::searching()),
        "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)");
    EXPECT_EQ(PageScript::statusText(StickStatus::connected("8BitDo Arcade Stick 2dc8:2004")),
        "CONNECTED \u2014 8BitDo Arcade Stick 2dc8:2004");
    EXPECT_EQ(PageScript::statusText(StickStatus::busy("pad")), "BUSY (another program holds it) \u2014 pad");
    EXPECT_EQ(PageScript::statusText(StickStatus::error("open failed: 0xe00002c5")),
        "ERROR \u2014 open failed: 0xe00002c5");
}

TEST(PageScript, UpdateScriptsInsertTheirTextsThroughJsString)
{
    EXPECT_EQ(PageScript::status("ERROR \u2014 \"quoted\"\nnext"),
        "(function(){var e=document.getElementById('__kelvora_hud_status');if(e)e.textContent='stick: '+"
        "\"ERROR \u2014 \\\"quoted\\\"\\nnext\";})();");
    EXPECT_EQ(PageScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
        "(function(){var e=document.getElementById('__kelvora_hud_raw');if(e)e.textContent="
        "\"reports: 1234   b4=00000101 b5=10000000\";var k=document.getElementById('__kelvora_hud_keys');"
        "if(k)k.textContent='held: '+\"1 ArrowUp Space\";})();");
    EXPECT_EQ(PageScript::hits({{"Space", 2}, {"z", 1}}),
        "(function(){var e=document.getElementById('__kelvora_hud_hits');if(e)e.textContent="
        "\"hits  Space:2  z:1\";})();");
}

TEST(PageScript, ReportAndHeldTexts)
{
    EXPECT_EQ(PageScript::reportText(0, 0, 0), "reports: 0   b4=00000000 b5=00000000");
    EXPECT_EQ(PageScript::reportText(1234, 5, 128), "reports: 1234   b4=00000101 b5=10000000");
    EXPECT_EQ(
        PageScript::reportText(9876543210, 0xff, 0x01), "reports: 9876543210   b4=11111111 b5=00000001");
    EXPECT_EQ(PageScript::heldText({}), "(none)");
    EXPECT_EQ(
        PageScript::heldText({ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}), "1 ArrowUp Space");
    KeySet arcadeKeys;
    for (std::size_t index = 0; index < ArcadeKey::arcadeCount; ++index)
        arcadeKeys.insert(ArcadeKey::allCases[index]);
    EXPECT_EQ(PageScript::heldText(arcadeKeys),
        "1 2 ArrowDown ArrowLeft ArrowRight ArrowUp Enter Escape Shift "
        "Space [ ] c h x z");
}

TEST(PageScript, HitsTextIsInCodePointOrder)
{
    std::map<std::string, std::int64_t> hits;
    for (std::size_t index = 0; index < ArcadeKey::arcadeCount; ++index)
        hits[std::string(ArcadeKey::allCases[index].name())] = ArcadeKey::allCases[index].rawValue();
    EXPECT_EQ(PageScript::hitsText(hits),
        "hits  1:18  2:19  ArrowDown:125  ArrowLeft:123  ArrowRight:124  "
        "ArrowUp:126  Enter:36  Escape:53  Shift:56  Space:49  [:33  ]:30  "
        "c:8  h:4  x:7  z:6");
    EXPECT_EQ(PageScript::hitsText({{"Space", 2}, {"z", 1}}), "hits  Space:2  z:1");
}

// A text value is what its literal stands for: for every text, jsString of the value is jsString of
// the text, and the value is valid UTF-8 (a NUL kept as it is).
TEST(ValidText, IsWhatTheLiteralStandsFor)
{
    const std::string r = replacement;
    struct Case {
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\"\\\n\t\x01", "\"\\\n\t\x01"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\u2028\U0001F579\uFE0F", "\u2028\U0001F579\uFE0F"},
        {"\xff", r},
        {"a\x80z", "a" + r + "z"},
        {"\xc0\xaf", r + r},
        {"\xed\xa0\x80", r + r + r},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"x\xe2\x82", "x" + r + r},
        {"\xe2\x82\xac\xff\xf0\x9f\x98\x80", "\xe2\x82\xac" + r + "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelvora::validText(c.text), c.value);
        EXPECT_EQ(jsString(kelvora::validText(c.text)), jsString(c.text));
    }
}

// Each panel update as values gives, for evaluation, its script byte for byte; notices and statuses
// rewrite the same line.
TEST(PanelUpdate, ScriptsAreTheUpdateScripts)
{
    using kelvora::PanelUpdate;
    using Part = PanelUpdate::Part;
    const std::map<std::string, std::int64_t> hits {{"Space", 2}, {"z", 1}};
    const std::string broken = "pad \xff \"x\"\n";
    struct Case {
        PanelUpdate update;
        std::string script;
        Part part;
    };
    const Case cases[] = {
        {PanelUpdate::visibility(true), PageScript::visibility(true), Part::visibility},
        {PanelUpdate::visibility(false), PageScript::visibility(false), Part::visibility},
        {PanelUpdate::status(broken), PageScript::status(broken), Part::status},
        {PanelUpdate::notice(broken), PageScript::notice(broken), Part::status},
        {PanelUpdate::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
            PageScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
            Part::report},
        {PanelUpdate::report(0, 0, 0, {}), PageScript::report(0, 0, 0, {}), Part::report},
        {PanelUpdate::hits(hits), PageScript::hits(hits), Part::hits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(c.update.script(), c.script);
        EXPECT_EQ(c.update.part(), c.part);
    }
    EXPECT_EQ(PanelUpdate::status(broken).first, "pad \xef\xbf\xbd \"x\"\n");
    EXPECT_EQ(std::tie(cases[4].update.first, cases[4].update.second),
        std::make_tuple(
            std::string("reports: 1234   b4=00000101 b5=10000000"), std::string("1 ArrowUp Space")));
}

// The panel's functions take every value as a parameter: their text is the same whatever the panel
// shows, and holds each update script's logic with the literal replaced by its parameter.
TEST(PageScript, PanelFunctionsHoldTheUpdateScriptsLogic)
{
    const std::string functions = PageScript::panelFunctions();
    const auto withoutCall
        = [](std::string script, const std::string& literal, const std::string& parameter) {
              script.replace(script.find(literal), literal.size(), parameter);
              return script.substr(0, script.size() - 3); // "();"
          };
    std::string status = withoutCall(PageScript::status("S"), "\"S\"", "text");
    status.replace(status.find("(function()"), 11, "(function(text)");
    std::string visibility = withoutCall(PageScript::visibility(true), "display = true", "display = show");
    visibility.replace(0, 11, "(function(show)");
    std::string report = withoutCall(PageScript::report(0, 0, 0, {}), "\"(none)\"", "held");
    report = withoutCall(report + "();", "\"reports: 0   b4=00000000 b5=00000000\"", "line");
    report.replace(0, 11, "(function(line, held)");
    for (const std::string& function : {status, visibility, report}) {
        SCOPED_TRACE(function);
        EXPECT_NE(functions.find(function), std::string::npos);
    }
    EXPECT_EQ(functions.front(), '[');
    EXPECT_EQ(functions.back(), ']');
}
