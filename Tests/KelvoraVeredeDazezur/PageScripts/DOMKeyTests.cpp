// The DOM key table: each key's fields as a keyboard gives them, and the characters a key types.
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/JsString.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using corvane::ArcadeKey;
using kelvora::DOMKey;
using kelvora::jsString;

namespace {

const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
// Adds the quotes and escapes nothing, so the caller passes text already in its escaped form: two
// backslashes in give a quote, two backslashes and a quote out.
std::string quoted(const std::string& inner) { return "\"" + inner + "\""; }

} // namespace

// Checks DOMKey's lookups row by row against literal values, noting which keys had a row, then
// goes over ArcadeKey::allCases for location and modifier flag, which the rows don't hold.
TEST(DOMKey, TableRowsAndTheirTraps)
{
    // Rows may share domKey and keyCode: shift and shiftRight are both "Shift" and 16, and only
    // code tells them apart.
    struct Row {
        ArcadeKey key;
        const char* domKey;
        const char* code;
        // For a letter this is the code of its capital, whatever is typed: z has 90, though the
        // character 'z' is 122.
        int keyCode;
    };
    using K = ArcadeKey;
    // A key added to ArcadeKey needs a row here, or the size check after the loop fails. The order
    // of the rows doesn't matter.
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
    // A set, so a key listed twice counts once and can't make up for one that has no row.
    std::set<int> seen;
    for (const Row& row : rows) {
        // All rows run through the same expectations, so the key's name in the trace is what tells
        // which row failed.
        SCOPED_TRACE(std::string(row.key.name()));
        EXPECT_EQ(DOMKey::key(row.key), row.domKey);
        EXPECT_EQ(DOMKey::code(row.key), row.code);
        EXPECT_EQ(DOMKey::keyCode(row.key), row.keyCode);
        seen.insert(static_cast<int>(row.key.declarationIndex()));
        // Only the backslash needs escaping; otherwise the literal is the text in quotes.
        EXPECT_EQ(jsString(DOMKey::key(row.key)), quoted(row.key == K::backslash ? "\\\\" : row.domKey));
        // Codes are plain letters and digits, so none needs escaping; even the backslash key's is
        // the word Backslash.
        EXPECT_EQ(jsString(DOMKey::code(row.key)), quoted(row.code));
    }
    // Holds only if the rows cover as many distinct declaration indices as there are keys.
    EXPECT_EQ(seen.size(), ArcadeKey::count);
    // The DOM key of space is a blank, not the key's display name; its key code is not its raw value.
    EXPECT_NE(DOMKey::key(K::space), ArcadeKey(K::space).name());
    EXPECT_NE(DOMKey::keyCode(K::space), ArcadeKey(K::space).rawValue());
    // The modifier keys say their side, as a keyboard's do (the arcade's Shift is the left one); they
    // and only they hold a modifier flag.
    for (ArcadeKey key : ArcadeKey::allCases) {
        // The DOM's location numbers: 1 for left, 2 for right, 0 for a key without a side. So
        // control expects 1, altRight 2 and z 0.
        const int expected = key == K::shift || key == K::control || key == K::alt ? 1
            : key == K::shiftRight || key == K::controlRight || key == K::altRight ? 2
                                                                                   : 0;
        EXPECT_EQ(DOMKey::location(key), expected) << key.name();
        // Compares only whether there is a flag: controlRight has location 2 and some nonzero
        // flag, so both sides are true. Which flag it is gets checked below.
        EXPECT_EQ(DOMKey::modifierFlag(key) != 0, expected != 0) << key.name();
    }
    // The flag names the modifier and not its side: the right Shift gives the same shiftFlag that
    // charCode takes.
    EXPECT_EQ(DOMKey::modifierFlag(K::shiftRight), DOMKey::shiftFlag);
    EXPECT_EQ(DOMKey::modifierFlag(K::control), DOMKey::controlFlag);
    EXPECT_EQ(DOMKey::modifierFlag(K::altRight), DOMKey::altFlag);
}

// The character of the keypress a keydown brings, as a US keyboard types it.
TEST(DOMKey, CharCodesAsAUSKeyboardTypesThem)
{
    using K = ArcadeKey;
    // Flags combine with |, which yields an int. The braces of the table below accept that as a
    // std::uint8_t only because these are constants and the value fits.
    constexpr std::uint8_t none = 0, shift = DOMKey::shiftFlag, control = DOMKey::controlFlag,
                           alt = DOMKey::altFlag;
    // The modifiers are those held during the keydown, so Shift's own row carries its own flag. A
    // charCode of 0 means that no character is typed.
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
        // std::to_string promotes the std::uint8_t to int, so the trace shows the flags as a
        // number, where streaming them would print a raw character.
        SCOPED_TRACE(std::string(c.key.name()) + " with modifiers " + std::to_string(c.modifiers));
        // Unlike keyCode, this depends on Shift: z gives 122 alone and 90 with it.
        EXPECT_EQ(DOMKey::charCode(c.key, c.modifiers), c.charCode);
    }
}
