// The paces the roads are run at: a player's, and the stick's reports at 1 kHz.
#pragma once

namespace kelvora::bench {

struct Pace {
    const char* name;
    double reportRate; // a press is two reports (down, up), one period apart
    // Whether each release waits for the page's next frame after its press (min-hold=frame, the
    // default): at 500 taps a second, faster than any page draws, releases would queue behind frames,
    // so the stress pace measures the road with min-hold=off.
    bool holdForFrame;
};
constexpr Pace player {"player", 1000.0 / 30.0, true}; // a press every 60 ms, held 30 ms
constexpr Pace stress {"stress", 1000.0, false}; // 1 kHz of reports, a key change in each

} // namespace kelvora::bench
