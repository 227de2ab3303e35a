/*
 * Sorts a copy of the values and reads the percentiles off by rank.
 */
#include "Spread.h"

#include <algorithm>
#include <cmath>

namespace kelvora::bench {

Spread Spread::of(std::vector<double> values)
{
    Spread result;
    if (values.empty()) return result;
    std::sort(values.begin(), values.end());
    const auto at = [&values](double fraction) {
        // Ranks count from 1: of 10 values, 0.50 gives rank 5, index 4, and 0.99 gives rank 10,
        // the highest.
        const double rank = std::ceil(fraction * static_cast<double>(values.size()));
        return values[static_cast<std::size_t>(std::max(rank, 1.0)) - 1];
    };
    result.p50 = at(0.50);
    result.p99 = at(0.99);
    result.max = values.back();
    result.count = values.size();
    return result;
}

} // namespace kelvora::bench
