// Percentiles by nearest rank over the counts of each 10 µs step.
#include "PressLatencies.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

void PressLatencies::add(Micros latency)
{
    const Micros clamped = std::clamp<Micros>(latency, 0, ceiling);
    // Each step counts the latencies up to its end: 1 to 10 µs in the first, and 0 with them.
    const auto index = static_cast<std::size_t>(clamped == 0 ? 0 : (clamped - 1) / step);
    ++counts_[std::min(index, counts_.size() - 1)];
    ++count_;
}

void PressLatencies::clear()
{
    counts_.fill(0);
    count_ = 0;
}

std::optional<PressLatencies::Micros> PressLatencies::percentile(double percent) const
{
    if (count_ == 0) return std::nullopt;
    const double wanted = std::ceil(percent / 100.0 * static_cast<double>(count_));
    const auto rank = static_cast<std::size_t>(std::clamp(wanted, 1.0, static_cast<double>(count_)));
    std::size_t seen = 0;
    for (std::size_t index = 0; index < counts_.size(); ++index) {
        seen += counts_[index];
        if (seen >= rank) return std::min(static_cast<Micros>(index + 1) * step, ceiling);
    }
    return ceiling;
}

} // namespace kelvora
