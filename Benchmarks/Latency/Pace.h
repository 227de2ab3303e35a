// The paces the roads are run at: a player's, and the stick's reports at 1 kHz.
#pragma once

namespace kelvora::bench {

struct Pace {
    const char* name;
    double reportRate; // a press is two reports (down, up), one period apart
};
constexpr Pace player {"player", 1000.0 / 30.0}; // a press every 60 ms, held 30 ms
constexpr Pace stress {"stress", 1000.0}; // 1 kHz of reports, a key change in each

} // namespace kelvora::bench
