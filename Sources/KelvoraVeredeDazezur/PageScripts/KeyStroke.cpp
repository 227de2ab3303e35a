/*
 * Works out a key event's field values by asking DOMKey about the key; a keyup's charCode is 0.
 */
#include "KeyStroke.h"

#include "DOMKey.h"

namespace kelvora {

KeyStroke::Values KeyStroke::values() const
{
    return {down ? "keydown" : "keyup", std::string(DOMKey::key(key)), std::string(DOMKey::code(key)),
        DOMKey::keyCode(key), DOMKey::location(key), modifiers, down ? DOMKey::charCode(key, modifiers) : 0,
        repeat};
}

} // namespace kelvora
