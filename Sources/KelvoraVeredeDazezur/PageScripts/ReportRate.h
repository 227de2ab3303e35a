// How many reports the stick sent in the last second, from their arrival times. A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kelvora {

class ReportRate {
public:
    using Micros = std::int64_t; // CLOCK_MONOTONIC, microseconds
    static constexpr Micros window = 1'000'000;

    // A report arrived; arrivals come in their order.
    void add(Micros arrival)
    {
        arrivals_.push_back(arrival);
        forgetBefore(arrival);
    }

    // The reports that arrived in the second up to `now`, that is the rate in Hz.
    std::size_t hertz(Micros now)
    {
        forgetBefore(now);
        return arrivals_.size();
    }

private:
    // Only the last second is kept: at most a second's reports, however long the stick runs.
    void forgetBefore(Micros now)
    {
        while (!arrivals_.empty() && arrivals_.front() <= now - window)
            arrivals_.pop_front();
    }

    std::deque<Micros> arrivals_;
};

} // namespace kelvora
