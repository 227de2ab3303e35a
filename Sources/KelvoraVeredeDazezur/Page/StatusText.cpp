/*
 * Turns the stick's status into one line of text, with the status's own text after the dash except
 * while searching.
 */
#include "StatusText.h"

namespace kelvora {

std::string statusText(const corvane::StickStatus& status)
{
    using Case = corvane::StickStatus::Case;
    switch (status.kind) {
    case Case::connected:
        return "CONNECTED \u2014 " + status.text;
    case Case::busy:
        return "BUSY (another program holds it) \u2014 " + status.text;
    case Case::error:
        return "ERROR \u2014 " + status.text;
    // Leaves the switch so that the return below also serves a kind outside the listed cases.
    case Case::searching:
        break;
    }
    return "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)";
}

} // namespace kelvora
