// The keys a row waits for, cancels with or leaves to the window, and the row a press on the stick
// selects.
#include "StickControlsWindowInput.h"

namespace kelvora {

using corvane::ArcadeKey;
using corvane::ControlSet;
using corvane::StickControl;

namespace {

// Keys that move around a list or the window; a selected row takes them only after Enter.
bool movesFocus(ArcadeKey key)
{
    switch (key.value()) {
    case ArcadeKey::arrowUp:
    case ArcadeKey::arrowDown:
    case ArcadeKey::arrowLeft:
    case ArcadeKey::arrowRight:
    case ArcadeKey::tab:
    case ArcadeKey::space:
    case ArcadeKey::enter:
    case ArcadeKey::shift:
    case ArcadeKey::shiftRight:
    case ArcadeKey::control:
    case ArcadeKey::controlRight:
    case ArcadeKey::alt:
    case ArcadeKey::altRight:
        return true;
    default:
        return false;
    }
}

} // namespace

StickControlsWindowInput::KeyOutcome StickControlsWindowInput::keyOutcome(const KeyPress& press)
{
    const bool escape = press.key == ArcadeKey(ArcadeKey::escape);
    if (press.waiting) return press.key && !escape ? KeyOutcome::assign : KeyOutcome::cancel;
    if (!press.key || escape || movesFocus(*press.key) || press.shortcut || !press.inList)
        return KeyOutcome::pass;
    return KeyOutcome::assign;
}

std::optional<StickControl> StickControlsWindowInput::controlToSelect(ControlSet before, ControlSet now)
{
    for (const StickControl control : StickControl::allCases)
        if (now.contains(control) && !before.contains(control)) return control;
    return std::nullopt;
}

} // namespace kelvora
