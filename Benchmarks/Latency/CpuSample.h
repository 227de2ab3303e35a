// The CPU time of the application's process and of the web processes at one moment, and the share of
// a core a difference of two such samples makes.
#pragma once

#include <vector>

#include "MainLoop.h"

namespace kelvora::bench {

struct CpuSample {
    unsigned long long appTicks = 0;
    unsigned long long webTicks = 0;
    Clock::time_point at;
};

// This process and the web processes of `web`, by pid.
CpuSample sampleCpu(const std::vector<int>& web);
// Clock ticks over a wall time, as a percentage of one core.
double percent(unsigned long long ticks, Clock::duration wall);

} // namespace kelvora::bench
