// The CPU figures' measurements: the web process settling after a load, and CPU at rest.
#include "Bench.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "CpuSample.h"

namespace kelvora::bench {

double Bench::settle()
{
    const Clock::time_point began = Clock::now();
    std::optional<double> previous;
    while (std::chrono::duration<double>(Clock::now() - began).count() < options_.settleSeconds) {
        const CpuSample before = sampleCpu(web_);
        pause(1.0);
        const CpuSample after = sampleCpu(web_);
        const double now = percent(after.webTicks - before.webTicks, after.at - before.at);
        if (previous && std::abs(now - *previous) <= std::max(5.0, 0.15 * *previous)) break;
        previous = now;
    }
    return std::chrono::duration<double>(Clock::now() - began).count();
}

Bench::Load Bench::idle()
{
    const CpuSample before = sampleCpu(web_);
    pause(options_.idleSeconds);
    const CpuSample after = sampleCpu(web_);
    return {percent(after.appTicks - before.appTicks, after.at - before.at),
        percent(after.webTicks - before.webTicks, after.at - before.at)};
}

} // namespace kelvora::bench
