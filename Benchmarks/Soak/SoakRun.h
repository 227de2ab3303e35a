// A long run of simulated stick traffic through the real bridge, with read failures, unplugs,
// re-plugs and a stick held by another program, all seeded; it checks that every key-down is followed
// by its key-up and that the host's objects and transfers come back to what they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CorvaneUSB/Simulated/SimulatedHost.h>

namespace corvane::soak {

struct SoakOptions {
    std::uint64_t reports = 3'600'000; // an hour of reports at 1 kHz
    std::uint64_t seed = 1;
};

struct SoakResult {
    std::uint64_t reportsSent = 0;
    std::uint64_t malformedReports = 0; // among reportsSent: too short or of another type
    std::uint64_t transientFailures = 0;
    std::uint64_t stalls = 0; // runs of transient failures past the bridge's limit
    std::uint64_t fatalFailures = 0;
    std::uint64_t unplugs = 0;
    std::uint64_t busySpells = 0; // another program held the stick for a while
    std::uint64_t claims = 0; // "claimed" log lines
    std::uint64_t teardowns = 0; // "stick released" log lines
    std::uint64_t keyDowns = 0;
    std::uint64_t keyUps = 0;
    std::uint64_t reportsObserved = 0; // report observer calls on the main queue
    std::uint64_t doubleDowns = 0; // a key-down for a key already down
    std::uint64_t strayUps = 0; // a key-up for a key not down
    std::uint64_t heldWithoutSession = 0; // moments with no claim but keys still down in the page
    int stuckKeys = 0; // keys down at the end, after the last unplug
    SimulatedHost::Counts claimedBaseline; // just after the first claim
    SimulatedHost::Counts claimedAtEnd; // claimed again at the end
    SimulatedHost::Counts idleBaseline; // before anything was plugged
    SimulatedHost::Counts idleAtEnd; // after the last unplug and its teardown
    double virtualSeconds = 0;
    double wallSeconds = 0;

    // What is wrong, one line each; empty when the run was sound.
    std::vector<std::string> problems() const;
};

class SoakRun {
public:
    static SoakResult run(const SoakOptions& options);
};

std::string describe(const SimulatedHost::Counts& counts);

} // namespace corvane::soak
