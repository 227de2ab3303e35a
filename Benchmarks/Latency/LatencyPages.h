// The pages the benchmark loads, each with the listener that stamps a key-down's arrival and sends it
// back, and the gamepad's poll the benchmark starts on the page.
#pragma once

#include <string>

namespace kelvora::bench {

struct LatencyPages {
    // A heading and nothing else.
    static std::string staticPage();
    // A small game: a few hundred moving shapes and a score line redrawn on a canvas every animation
    // frame, the keys moving a player's square, so the page draws at the full frame rate.
    static std::string gamePage();
    // A heavier game: a canvas filling the window, 300 sprites (small images, each moved, turned and
    // scaled) over a gradient redrawn every animation frame, as a game engine's canvas mode draws them.
    static std::string heavyPage();
    // The game page as a frame of another origin serves it: it takes the focus when the portal asks, as
    // a game on a portal does once it is clicked. The key path and XTEST both go to the focused frame.
    static std::string focusableGamePage();
    // A portal whose one frame is the game at `gameURL`.
    static std::string portalPage(const std::string& gameURL);
};

} // namespace kelvora::bench
