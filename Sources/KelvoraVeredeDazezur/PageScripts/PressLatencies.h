// The latencies of the presses since the page loaded, as counts in 10 µs steps, and their percentiles.
// Bounded: a session of any length keeps the same counts. A plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvora {

class PressLatencies {
public:
    using Micros = std::int64_t;
    static constexpr Micros step = 10;
    // Latencies from here on count as this long: a press this late is late whatever its value.
    static constexpr Micros ceiling = 100'000;

    void add(Micros latency);
    std::size_t count() const { return count_; }
    void clear();

    // The smallest latency that `percent` of the presses took at most (nearest rank), rounded up to the
    // step; none before the first press.
    std::optional<Micros> percentile(double percent) const;

private:
    std::array<std::uint32_t, ceiling / step + 1> counts_ {};
    std::size_t count_ = 0;
};

} // namespace kelvora
