// The sixteen rows of the DOM key table, indexed by declaration order.
#include "DOMKey.h"

#include <array>

namespace kelvora {

namespace {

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
}};

} // namespace

std::string_view DOMKey::key(corvane::ArcadeKey key) { return table[key.declarationIndex()].key; }
std::string_view DOMKey::code(corvane::ArcadeKey key) { return table[key.declarationIndex()].code; }
int DOMKey::keyCode(corvane::ArcadeKey key) { return table[key.declarationIndex()].keyCode; }

} // namespace kelvora
