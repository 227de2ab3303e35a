// GDK's key symbols by name: the ones with a name of their own, F2 to F12, then printable ASCII by its
// character.
#include "GdkKeyTable.h"

#include <string>

namespace kelvora {

using corvane::ArcadeKey;

std::optional<ArcadeKey> GdkKeyTable::arcadeKeyFor(guint keyval, std::optional<guint> unmodified)
{
    if (unmodified)
        if (auto key = arcadeKey(*unmodified)) return key;
    return arcadeKey(keyval);
}

std::optional<ArcadeKey> GdkKeyTable::arcadeKey(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return ArcadeKey::space;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return ArcadeKey::enter;
    case GDK_KEY_Escape:
        return ArcadeKey::escape;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return ArcadeKey::tab;
    case GDK_KEY_BackSpace:
        return ArcadeKey::backspace;
    case GDK_KEY_Left:
        return ArcadeKey::arrowLeft;
    case GDK_KEY_Right:
        return ArcadeKey::arrowRight;
    case GDK_KEY_Up:
        return ArcadeKey::arrowUp;
    case GDK_KEY_Down:
        return ArcadeKey::arrowDown;
    case GDK_KEY_Shift_L:
        return ArcadeKey::shift;
    case GDK_KEY_Shift_R:
        return ArcadeKey::shiftRight;
    case GDK_KEY_Control_L:
        return ArcadeKey::control;
    case GDK_KEY_Control_R:
        return ArcadeKey::controlRight;
    case GDK_KEY_Alt_L:
        return ArcadeKey::alt;
    case GDK_KEY_Alt_R:
    case GDK_KEY_ISO_Level3_Shift: // AltGr, where the layout has one
        return ArcadeKey::altRight;
    default:
        break;
    }
    // F1 is the debug panel's.
    if (keyval >= GDK_KEY_F2 && keyval <= GDK_KEY_F12)
        return ArcadeKey::fromName(std::string("F").append(std::to_string(keyval - GDK_KEY_F1 + 1)));
    // Letters, digits and punctuation are named by their own character ("a", "1", "[").
    const guint32 character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    if (character > 0x20 && character < 0x7F)
        return ArcadeKey::fromName(std::string(1, static_cast<char>(character)));
    return std::nullopt;
}

} // namespace kelvora
