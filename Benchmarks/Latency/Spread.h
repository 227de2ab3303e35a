// The spread of a set of one-way times: median, 99th percentile, highest, and how many there were.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvora::bench {

struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;

    // Nearest-rank percentiles; all zero for no values.
    static Spread of(std::vector<double> values);
};

} // namespace kelvora::bench
