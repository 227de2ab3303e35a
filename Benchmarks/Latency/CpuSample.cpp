/*
 * Samples CPU ticks with their time and turns a tick difference into a percentage.
 */
#include "CpuSample.h"

#include "ProcessCpu.h"

namespace kelvora::bench {

CpuSample sampleCpu(const std::vector<int>& web)
{
    CpuSample sample;
    sample.at = Clock::now();
    if (auto self = ProcessCpu::read("/proc/self/stat")) sample.appTicks = self->ticks;
    sample.webTicks = ProcessCpu::ticksOf(web);
    return sample;
}

double percent(unsigned long long ticks, Clock::duration wall)
{
    const double seconds = std::chrono::duration<double>(wall).count();
    // At 100 ticks a second, 150 ticks over 3 s are 50%.
    return seconds > 0 ? 100.0 * static_cast<double>(ticks) / ProcessCpu::ticksPerSecond() / seconds : 0;
}

} // namespace kelvora::bench
