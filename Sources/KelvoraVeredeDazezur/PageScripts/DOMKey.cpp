// The rows of the DOM key table, indexed by declaration order: the arcade's sixteen, then the rest.
#include "DOMKey.h"

#include <array>

namespace kelvora {

namespace {

// Translates an arcade key into the values a browser keyboard event carries. The key, code and key
// code come from one constant table indexed by the key's declaration order, so adding or moving a
// key means changing the table at the same position. Side, modifier bit and typed character are
// worked out by switches and by a US layout mapping that starts from the table's key text. Nothing
// here keeps state: the caller passes in the modifiers that are held.
struct Row {
    std::string_view key;
    std::string_view code;
    int keyCode;
};

// One row per ArcadeKey case, in declaration order.
constexpr std::array<Row, corvane::ArcadeKey::count> table {{
    {" ", "Space", 32},
    {"Enter", "Enter", 13},
    {"Escape", "Escape", 27},
    {"Shift", "ShiftLeft", 16},
    {"ArrowLeft", "ArrowLeft", 37},
    {"ArrowRight", "ArrowRight", 39},
    {"ArrowDown", "ArrowDown", 40},
    {"ArrowUp", "ArrowUp", 38},
    {"z", "KeyZ", 90},
    {"x", "KeyX", 88},
    {"c", "KeyC", 67},
    {"1", "Digit1", 49},
    {"2", "Digit2", 50},
    {"h", "KeyH", 72},
    {"[", "BracketLeft", 219},
    {"]", "BracketRight", 221},
    // The keys key maps add, with the codes and legacy key codes WebKit gives them on a US keyboard.
    {"a", "KeyA", 65},
    {"b", "KeyB", 66},
    {"d", "KeyD", 68},
    {"e", "KeyE", 69},
    {"f", "KeyF", 70},
    {"g", "KeyG", 71},
    {"i", "KeyI", 73},
    {"j", "KeyJ", 74},
    {"k", "KeyK", 75},
    {"l", "KeyL", 76},
    {"m", "KeyM", 77},
    {"n", "KeyN", 78},
    {"o", "KeyO", 79},
    {"p", "KeyP", 80},
    {"q", "KeyQ", 81},
    {"r", "KeyR", 82},
    {"s", "KeyS", 83},
    {"t", "KeyT", 84},
    {"u", "KeyU", 85},
    {"v", "KeyV", 86},
    {"w", "KeyW", 87},
    {"y", "KeyY", 89},
    {"0", "Digit0", 48},
    {"3", "Digit3", 51},
    {"4", "Digit4", 52},
    {"5", "Digit5", 53},
    {"6", "Digit6", 54},
    {"7", "Digit7", 55},
    {"8", "Digit8", 56},
    {"9", "Digit9", 57},
    {"Tab", "Tab", 9},
    {"Backspace", "Backspace", 8},
    {"Shift", "ShiftRight", 16},
    {"Control", "ControlLeft", 17},
    {"Control", "ControlRight", 17},
    {"Alt", "AltLeft", 18},
    {"Alt", "AltRight", 18},
    {"F2", "F2", 113},
    {"F3", "F3", 114},
    {"F4", "F4", 115},
    {"F5", "F5", 116},
    {"F6", "F6", 117},
    {"F7", "F7", 118},
    {"F8", "F8", 119},
    {"F9", "F9", 120},
    {"F10", "F10", 121},
    {"F11", "F11", 122},
    {"F12", "F12", 123},
    {"`", "Backquote", 192},
    {"-", "Minus", 189},
    {"=", "Equal", 187},
    {"\\", "Backslash", 220},
    {";", "Semicolon", 186},
    {"'", "Quote", 222},
    {",", "Comma", 188},
    {".", "Period", 190},
    {"/", "Slash", 191},
}};

} // namespace

// The index is not range-checked, here or in the next two lookups, so it must be below
// ArcadeKey::count. The returned view points into the constant table and stays valid for the whole
// run.
std::string_view DOMKey::key(corvane::ArcadeKey key) { return table[key.declarationIndex()].key; }
std::string_view DOMKey::code(corvane::ArcadeKey key) { return table[key.declarationIndex()].code; }
int DOMKey::keyCode(corvane::ArcadeKey key) { return table[key.declarationIndex()].keyCode; }

int DOMKey::location(corvane::ArcadeKey key)
{
    using K = corvane::ArcadeKey;
    switch (key.value()) {
    case K::shift:
    case K::control:
    case K::alt:
        return 1;
    case K::shiftRight:
    case K::controlRight:
    case K::altRight:
        return 2;
    default:
        return 0;
    }
}

std::uint8_t DOMKey::modifierFlag(corvane::ArcadeKey key)
{
    using K = corvane::ArcadeKey;
    // Both sides of a pair give the same bit, so the flag cannot tell left from right; location
    // does that.
    switch (key.value()) {
    case K::shift:
    case K::shiftRight:
        return shiftFlag;
    case K::control:
    case K::controlRight:
        return controlFlag;
    case K::alt:
    case K::altRight:
        return altFlag;
    default:
        return 0;
    }
}

int DOMKey::charCode(corvane::ArcadeKey key, std::uint8_t modifiers)
{
    // WebKit gives the keys that type a control character a keypress too.
    if (key == corvane::ArcadeKey::enter) return '\r';
    // These keys are handled before the length test below because their table names have several
    // letters and would give 0. Returning here also means that Shift does not change them.
    if (key == corvane::ArcadeKey::escape) return 0x1B;
    if (key == corvane::ArcadeKey::tab) return '\t';
    if (key == corvane::ArcadeKey::backspace) return '\b';
    const std::string_view text = DOMKey::key(key);
    if (text.size() != 1) return 0; // a named key (Tab, Backspace, the arrows, F2…) types nothing
    const char typed = text[0];
    if (!(modifiers & shiftFlag)) return static_cast<unsigned char>(typed);
    // Letters are shifted by their offset: c is 2 past a, so it gives 67, the code of C.
    if (typed >= 'a' && typed <= 'z') return typed - 'a' + 'A';
    // The US layout's shifted row and punctuation.
    constexpr std::string_view plain = "1234567890`-=[]\\;',./ ";
    // Paired with the string above by position: the semicolon is at index 16 in one and the colon
    // at 16 in the other. Space maps to itself, and the assertion below catches a character added
    // to only one string.
    constexpr std::string_view shifted = "!@#$%^&*()~_+{}|:\"<>? ";
    static_assert(plain.size() == shifted.size());
    const std::size_t at = plain.find(typed);
    // A character found in neither the letters nor the plain string keeps its unshifted code.
    return static_cast<unsigned char>(at == std::string_view::npos ? typed : shifted[at]);
}

} // namespace kelvora
