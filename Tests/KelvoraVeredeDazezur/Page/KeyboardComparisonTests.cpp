// The stick's key presses against real ones (XTEST through the X server) in a real web view: a table
// of every key and of chords with the modifiers, in the top document, a frame of its origin and a
// focused frame of another origin. Real key presses go to the window that has the X server's focus, so
// these run on an X server of their own.
#include "KeyPage.h"

#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <support/XTestKeyboard.h>

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

using corvane::ArcadeKey;
using kelvora::DOMKey;
using kelvora::testing::KeyPage;
using kelvora::testing::recordingPage;
using kelvora::testing::Road;
using kelvora::testing::TestPageServer;
using kelvora::testing::XTestKeyboard;

namespace {

// The X keysym of the key each DOM code names, for XTEST.
std::string keysymOf(std::string_view code)
{
    static const std::map<std::string_view, std::string_view> named = {{"Space", "space"},
        {"Enter", "Return"}, {"Escape", "Escape"}, {"ShiftLeft", "Shift_L"}, {"ShiftRight", "Shift_R"},
        {"ControlLeft", "Control_L"}, {"ControlRight", "Control_R"}, {"AltLeft", "Alt_L"},
        {"AltRight", "Alt_R"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"ArrowUp", "Up"},
        {"ArrowDown", "Down"}, {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
        {"Tab", "Tab"}, {"Backspace", "BackSpace"}, {"Backquote", "grave"}, {"Minus", "minus"},
        {"Equal", "equal"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"}, {"Quote", "apostrophe"},
        {"Comma", "comma"}, {"Period", "period"}, {"Slash", "slash"}};
    if (auto at = named.find(code); at != named.end()) return std::string(at->second);
    if (code.starts_with("Key")) return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
    if (code.starts_with("Digit")) return std::string(code.substr(5));
    return std::string(code); // F2 … F12
}

const char* const focusablePad
    = "<div id=\"pad\" tabindex=\"0\">pad</div><script>"
      "addEventListener('message', function (e) { if (e.data === 'focus') { "
      "window.focus(); document.getElementById('pad').focus(); tell(WHERE + ' focused'); } });"
      // A Tab would take the focus away between a press and its release.
      "document.addEventListener('keydown', function (e) { if (e.key === 'Tab') "
      "e.preventDefault(); });</script>";

// The records with the `key` text of the events of the key with this code left out.
std::string withoutKeyText(const std::string& records, const std::string& code)
{
    std::string out;
    std::size_t start = 0;
    while (start <= records.size()) {
        std::size_t end = records.find('\n', start);
        if (end == std::string::npos) end = records.size();
        std::string line = records.substr(start, end - start);
        // "WHERE window TYPE <key as JSON> CODE …"
        std::size_t at = 0;
        for (int spaces = 0; spaces < 3 && at != std::string::npos; ++spaces)
            at = line.find(' ', at + (spaces ? 1 : 0));
        if (at != std::string::npos && at + 1 < line.size() && line[at + 1] == '"') {
            std::size_t close = at + 2;
            while (close < line.size() && line[close] != '"')
                close += line[close] == '\\' ? 2 : 1;
            if (line.compare(close + 1, code.size() + 2, " " + code + " ") == 0)
                line.replace(at + 1, close - at, "KEY");
        }
        out += (out.empty() ? "" : "\n") + line;
        start = end + 1;
    }
    return out;
}

} // namespace

// A table of keys against a real key press, in the top document, a frame of its origin and a focused
// frame of another origin: every record the focused document's listeners make of a stick press is the
// record they make of the same key pressed through the X server, field by field (all but isTrusted,
// timeStamp, and the `key` text of a key pressed with Shift held, which stays the map's), once per
// listener. A press alone, then chords with each modifier held.
TEST_P(KeyPage, EveryKeyGivesTheFieldsARealKeyPressGives)
{
    TestPageServer otherOrigin;
    ASSERT_TRUE(otherOrigin.listening());
    otherOrigin.page("/other", recordingPage("other", focusablePad));
    server.page("/frame", recordingPage("frame", focusablePad));
    server.page("/",
        recordingPage("top",
            std::string(focusablePad)
                + "<iframe id=\"same\" src=\"/frame\"></iframe>"
                  "<iframe id=\"other\" src=\""
                + otherOrigin.url("/other") + "\"></iframe>"));
    open(server.url("/"));
    ASSERT_TRUE(
        runUntil([&] { return evaluate("String(!!frames[0].document.getElementById('pad'))") == "true"; }));

    std::vector<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    std::vector<std::string> keysyms;
    for (ArcadeKey key : keys)
        keysyms.push_back(keysymOf(DOMKey::code(key)));
    std::string why;
    auto keyboard = XTestKeyboard::open(keysyms, why);
    if (!keyboard) GTEST_SKIP() << why;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window()));
    ASSERT_TRUE(GDK_IS_X11_SURFACE(surface)) << "the page tests run on an X server";
    keyboard->focus(gdk_x11_surface_get_xid(surface));
    const auto indexOf = [&](ArcadeKey key) {
        return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };

    struct Chord {
        std::optional<ArcadeKey> held;
        ArcadeKey key;
    };
    std::vector<Chord> chords;
    using K = ArcadeKey;
    for (ArcadeKey key : keys) {
        // A real F7 makes GTK 4.8 abort in a hidden text view's cursor blink (its binding toggles the
        // cursor); the stick's F7 is only an event in the page.
        if (key != K::f7) chords.push_back({std::nullopt, key});
    }
    for (ArcadeKey held : {K::shift, K::shiftRight})
        for (ArcadeKey key : {K::z, K::one, K::slash, K::space, K::enter, K::arrowLeft})
            chords.push_back({held, key});
    // Without the keys the toolkit binds with Control (Control+/, Control+Space).
    for (ArcadeKey held : {K::control, K::controlRight, K::alt})
        for (ArcadeKey key : {K::z, K::one, K::enter, K::arrowLeft})
            chords.push_back({held, key});

    const std::vector<std::string> where = GetParam() == Road::channel
        ? std::vector<std::string> {"top", "frame", "other"}
        // Script evaluation cannot enter a frame of another origin.
        : std::vector<std::string> {"top", "frame"};
    for (const std::string& context : where) {
        const std::string focusScript = context == "top" ? "window.postMessage('focus', '*')"
            : context == "frame"                         ? "frames[0].postMessage('focus', '*')"
                                                         : "frames[1].postMessage('focus', '*')";
        evaluate("__log = []; " + focusScript);
        ASSERT_TRUE(runUntil(
            [&] { return evaluate("String(__log.indexOf('" + context + " focused') >= 0)") == "true"; }));
        // The stick's presses reach the top document and its origin's frames too: only the focused
        // document's records are compared.
        const std::string mine = "__log.filter(function (l) { return l.indexOf('" + context + " ') === 0; })";
        const std::string keyups
            = "String(" + mine + ".filter(function (l) { return l.indexOf(' window keyup ') > 0; }).length)";
        for (const Chord& chord : chords) {
            const std::string name
                = (chord.held ? std::string(chord.held->name()) + "+" : "") + std::string(chord.key.name());
            SCOPED_TRACE(context + ": " + name);
            evaluate("__log = []");
            if (chord.held) keyboard->send(indexOf(*chord.held), true);
            keyboard->send(indexOf(chord.key), true);
            keyboard->send(indexOf(chord.key), false);
            if (chord.held) keyboard->send(indexOf(*chord.held), false);
            // Every release has been seen once each key's keyup has: it comes last.
            const std::string released = chord.held ? "2" : "1";
            ASSERT_TRUE(runUntil([&] { return evaluate(keyups) == released; })) << "no keyup from XTEST";
            const std::string real = evaluate(mine + ".join('\\n')");
            evaluate("__log = []");
            std::vector<std::pair<ArcadeKey, bool>> events;
            if (chord.held) events.push_back({*chord.held, true});
            events.push_back({chord.key, true});
            events.push_back({chord.key, false});
            if (chord.held) events.push_back({*chord.held, false});
            stick(events);
            ASSERT_TRUE(runUntil([&] { return evaluate(keyups) == released; })) << "no keyup from the stick";
            const std::string fromStick = evaluate(mine + ".join('\\n')");
            if (chord.held && DOMKey::modifierFlag(*chord.held) == DOMKey::shiftFlag) {
                // The key text under Shift stays the map's: that one field is left out.
                const std::string code(DOMKey::code(chord.key));
                EXPECT_EQ(withoutKeyText(fromStick, code), withoutKeyText(real, code));
                continue;
            }
            EXPECT_EQ(fromStick, real);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, KeyPage, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });
