// Cost of the per-report path (decode, wanted keys, key events) over a recorded-like stream of play:
// buttons pressed and let go, triggers pulled and released, levers swept through their thresholds.
// Reports ns_per_report and allocs_per_report; it prints figures and never fails on speed.
#include <CorvaneCore/GIP.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <span>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations {0};

void* allocate(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
    throw std::bad_alloc();
}

} // namespace

// Every heap allocation of the program is counted, so the per-report path can be shown to make none.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

using Report = std::array<std::uint8_t, 18>;

void put(Report& bytes, std::size_t offset, int value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    bytes[offset] = static_cast<std::uint8_t>(bits & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// About 4 s of play at the stick's 250 reports per second, played in a loop.
std::vector<Report> playStream()
{
    constexpr std::size_t length = 1024; // a power of two, so the index wraps with a mask
    std::mt19937 random(7);
    std::vector<Report> stream(length);
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
    for (std::size_t i = 0; i < length; ++i) {
        Report& r = stream[i];
        r.fill(0);
        r[0] = 0x20;
        r[2] = static_cast<std::uint8_t>(i); // sequence number, as the stick counts
        r[3] = 14;
        // A button changes every few reports, some held for a while.
        if (random() % 6 == 0) byte4 ^= static_cast<std::uint8_t>(1u << (random() % 8));
        if (random() % 9 == 0) byte5 ^= static_cast<std::uint8_t>(1u << (random() % 8));
        r[4] = byte4;
        r[5] = byte5;
        // Triggers: a pull and release about every 40 reports, with jitter near the edges.
        const double phase = static_cast<double>(i) * 2.0 * 3.14159265358979 / 40.0;
        const int jitter = static_cast<int>(random() % 9) - 4;
        put(r, 6, std::max(0, static_cast<int>(512 + 511 * std::sin(phase)) + jitter));
        put(r, 8, static_cast<int>(512 + 511 * std::sin(phase * 0.7 + 1.0)));
        // Levers sweep through both thresholds on both sides, each axis at its own pace.
        put(r, 10, static_cast<int>(32000 * std::sin(phase * 0.5)));
        put(r, 12, static_cast<int>(16000 * std::cos(phase * 0.3)) + static_cast<int>(random() % 801) - 400);
        put(r, 14, static_cast<int>(14000 * std::sin(phase * 1.3 + 2.0)));
        put(r, 16, static_cast<int>(32767 * std::cos(phase * 0.9)));
    }
    return stream;
}

// A player's own map: other keys, two controls on one key, some controls with none, and the last
// pressed of two opposite directions winning.
corvane::KeyMap remappedMap()
{
    using C = corvane::StickControl;
    using K = corvane::ArcadeKey;
    corvane::KeyMap map = corvane::KeyMap::standard();
    map.assign(C::a, K::j);
    map.assign(C::b, K::k);
    map.assign(C::x, K::l);
    map.assign(C::y, K::j);
    map.assign(C::menu, K::enter);
    map.assign(C::lt, std::nullopt);
    map.assign(C::up, K::w);
    map.assign(C::down, K::s);
    map.assign(C::left, K::a);
    map.assign(C::right, K::d);
    map.setOpposites(corvane::Opposites::last);
    return map;
}

void reportPath(benchmark::State& state, const corvane::KeyMap& map)
{
    const std::vector<Report> stream = playStream();
    const std::size_t mask = stream.size() - 1;
    corvane::StickState stick;
    corvane::KeyState keys;
    std::size_t index = 0;
    std::uint64_t events = 0;

    const std::uint64_t allocationsBefore = allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Report& bytes = stream[index];
        index = (index + 1) & mask;
        const auto report = corvane::InputReport::decode(std::span<const std::uint8_t>(bytes));
        if (!report) continue;
        const corvane::KeyEventList list = keys.apply(stick.wanted(*report, map), true);
        events += list.size();
        benchmark::DoNotOptimize(list);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::uint64_t allocationsDuring = allocations.load(std::memory_order_relaxed) - allocationsBefore;

    const auto reports = static_cast<double>(state.iterations());
    state.counters["ns_per_report"] = std::chrono::duration<double, std::nano>(elapsed).count() / reports;
    state.counters["allocs_per_report"] = static_cast<double>(allocationsDuring) / reports;
    state.counters["events_per_report"] = static_cast<double>(events) / reports;
}
void BM_ReportPath(benchmark::State& state) { reportPath(state, corvane::KeyMap::standard()); }
BENCHMARK(BM_ReportPath);

void BM_ReportPathRemapped(benchmark::State& state) { reportPath(state, remappedMap()); }
BENCHMARK(BM_ReportPathRemapped);

// The standard keys with a fight stick's rules: the first held wins left with right, up wins over down.
void BM_ReportPathFightStick(benchmark::State& state)
{
    corvane::KeyMap map = corvane::KeyMap::standard();
    map.setOpposites({corvane::Opposites::first, corvane::Opposites::up});
    reportPath(state, map);
}
BENCHMARK(BM_ReportPathFightStick);

} // namespace

BENCHMARK_MAIN();
