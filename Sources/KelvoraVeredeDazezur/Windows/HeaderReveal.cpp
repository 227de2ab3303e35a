// The header bar's showing, one pointer event at a time.
#include "HeaderReveal.h"

namespace kelvora {

void HeaderReveal::pointerMoved(double y, double barHeight, bool menuOpen)
{
    if (!fullscreen || menuOpen) return;
    if (y <= edge)
        shown = true;
    else if (y > barHeight)
        shown = false;
}

void HeaderReveal::pointerLeft(bool menuOpen)
{
    if (fullscreen && !menuOpen) shown = false;
}

void HeaderReveal::setFullscreen(bool on)
{
    fullscreen = on;
    // Leaving fullscreen shows the bar for good; entering hides it until the pointer asks for it.
    shown = !on;
}

} // namespace kelvora
