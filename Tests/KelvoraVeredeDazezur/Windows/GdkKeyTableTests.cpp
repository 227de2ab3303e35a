// The page's key each GDK key symbol stands for, with and without what the layout shows unmodified.
#include <KelvoraVeredeDazezur/Windows/GdkKeyTable.h>

#include <gtest/gtest.h>

using corvane::ArcadeKey;
using kelvora::GdkKeyTable;

namespace {

// Each row is one call of arcadeKeyFor, and its optional result is compared whole, so a symbol
// that must give no key is checked as strictly as one that must give a particular key.
TEST(GdkKeyTable, EachKeyPressStandsForTheKeyItShowsWithoutModifiers)
{
    // An empty `unmodified` means the layout had nothing to say, and the typed symbol alone must
    // decide; an empty `key` means the press must stand for nothing.
    struct Case {
        guint keyval;
        std::optional<guint> unmodified;
        std::optional<ArcadeKey> key;
    };
    // The pairs show what the second symbol adds: exclam with 1 gives ArcadeKey::one, while exclam
    // alone gives nothing. Several symbols may share a key, as Return and KP_Enter do, but left
    // and right Shift, Control and Alt stay apart. F2 and F12 give keys while F1 and F13 beside
    // them do not, which pins both ends of the range.
    const Case cases[] = {
        {GDK_KEY_a, {}, ArcadeKey::a},
        {GDK_KEY_Q, GDK_KEY_q, ArcadeKey::q},
        {GDK_KEY_Z, {}, ArcadeKey::z}, // upper case without a layout's help
        {GDK_KEY_1, {}, ArcadeKey::one},
        {GDK_KEY_exclam, GDK_KEY_1, ArcadeKey::one},
        {GDK_KEY_0, {}, ArcadeKey::zero},
        {GDK_KEY_space, {}, ArcadeKey::space},
        {GDK_KEY_Return, {}, ArcadeKey::enter},
        {GDK_KEY_KP_Enter, {}, ArcadeKey::enter},
        {GDK_KEY_Escape, {}, ArcadeKey::escape},
        {GDK_KEY_Tab, {}, ArcadeKey::tab},
        {GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, ArcadeKey::tab},
        {GDK_KEY_BackSpace, {}, ArcadeKey::backspace},
        {GDK_KEY_Up, {}, ArcadeKey::arrowUp},
        {GDK_KEY_Down, {}, ArcadeKey::arrowDown},
        {GDK_KEY_Left, {}, ArcadeKey::arrowLeft},
        {GDK_KEY_Right, {}, ArcadeKey::arrowRight},
        {GDK_KEY_Shift_L, {}, ArcadeKey::shift},
        {GDK_KEY_Shift_R, {}, ArcadeKey::shiftRight},
        {GDK_KEY_Control_L, {}, ArcadeKey::control},
        {GDK_KEY_Control_R, {}, ArcadeKey::controlRight},
        {GDK_KEY_Alt_L, {}, ArcadeKey::alt},
        {GDK_KEY_Alt_R, {}, ArcadeKey::altRight},
        {GDK_KEY_ISO_Level3_Shift, {}, ArcadeKey::altRight},
        {GDK_KEY_F2, {}, ArcadeKey::f2},
        {GDK_KEY_F10, {}, ArcadeKey::f10},
        {GDK_KEY_F12, {}, ArcadeKey::f12},
        {GDK_KEY_bracketleft, {}, ArcadeKey::leftBracket},
        {GDK_KEY_braceright, GDK_KEY_bracketright, ArcadeKey::rightBracket},
        {GDK_KEY_grave, {}, ArcadeKey::backquote},
        {GDK_KEY_minus, {}, ArcadeKey::minus},
        {GDK_KEY_equal, {}, ArcadeKey::equal},
        {GDK_KEY_backslash, {}, ArcadeKey::backslash},
        {GDK_KEY_semicolon, {}, ArcadeKey::semicolon},
        {GDK_KEY_apostrophe, {}, ArcadeKey::quote},
        {GDK_KEY_comma, {}, ArcadeKey::comma},
        {GDK_KEY_period, {}, ArcadeKey::period},
        {GDK_KEY_slash, {}, ArcadeKey::slash},
        // The layout's own symbol when it is no key of ours, then what was typed.
        {GDK_KEY_1, GDK_KEY_ampersand, ArcadeKey::one},
        // F1 is the debug panel's; keys the page is never sent stand for nothing.
        {GDK_KEY_F1, {}, std::nullopt},
        {GDK_KEY_F13, {}, std::nullopt},
        {GDK_KEY_Home, {}, std::nullopt},
        {GDK_KEY_Delete, {}, std::nullopt},
        {GDK_KEY_eacute, {}, std::nullopt},
        {GDK_KEY_exclam, {}, std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, so the trace names the typed symbol.
    // GDK_KEY_1 has two rows, told apart only by their unmodified symbol.
    for (const Case& item : cases) {
        SCOPED_TRACE(gdk_keyval_name(item.keyval));
        EXPECT_EQ(GdkKeyTable::arcadeKeyFor(item.keyval, item.unmodified), item.key);
    }
}

} // namespace
