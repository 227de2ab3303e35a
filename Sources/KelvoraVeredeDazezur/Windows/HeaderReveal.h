// When the header bar shows: always in a window, and in fullscreen only while the pointer has come to
// the screen's top edge and stays over the bar, or its menu is open. A plain value, so each pointer
// move reads one answer.
#pragma once

namespace kelvora {

struct HeaderReveal {
    // How close to the top edge the pointer brings the bar back, in the window's pixels.
    static constexpr double edge = 2;

    bool fullscreen = false;
    bool shown = true;

    // The pointer moved to `y` (the window's coordinates); the bar is `barHeight` tall.
    void pointerMoved(double y, double barHeight, bool menuOpen);
    // The pointer left the window: a bar shown in fullscreen hides, unless its menu is open.
    void pointerLeft(bool menuOpen);
    void setFullscreen(bool on);
};

} // namespace kelvora
