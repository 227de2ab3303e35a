// Soak of the bridge: 3.6 million simulated reports (an hour at 1 kHz, run as fast as it goes) with
// seeded transient and fatal read failures, stalls, unplugs, re-plugs and busy spells. Prints one
// figure a line as "name: value"; exits 1 only when a key is stuck or the host's objects and
// transfers do not come back to their baseline, never on speed.
//   soak_bench [--reports N] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ProcStatus.h"
#include "SoakRun.h"

namespace {

using corvane::soak::ProcStatus;

bool numberArgument(int argc, char** argv, int& i, std::uint64_t& value)
{
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    value = std::strtoull(argv[++i], &end, 10);
    return end && *end == '\0';
}

void print(const char* name, std::uint64_t value)
{
    std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
}

} // namespace

int main(int argc, char** argv)
{
    corvane::soak::SoakOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        bool ok = false;
        if (argument == "--reports")
            ok = numberArgument(argc, argv, i, options.reports);
        else if (argument == "--seed")
            ok = numberArgument(argc, argv, i, options.seed);
        if (!ok) {
            std::fprintf(stderr, "usage: soak_bench [--reports N] [--seed S]\n");
            return 2;
        }
    }

    const long rssStart = ProcStatus::residentKilobytes();
    const corvane::soak::SoakResult result = corvane::soak::SoakRun::run(options);
    const long rssEnd = ProcStatus::residentKilobytes();

    print("seed", options.seed);
    print("reports", result.reportsSent);
    print("malformed_reports", result.malformedReports);
    print("transient_failures", result.transientFailures);
    print("stalls", result.stalls);
    print("fatal_failures", result.fatalFailures);
    print("unplugs", result.unplugs);
    print("busy_spells", result.busySpells);
    print("claims", result.claims);
    print("teardowns", result.teardowns);
    print("reports_observed", result.reportsObserved);
    print("key_downs", result.keyDowns);
    print("key_ups", result.keyUps);
    print("double_downs", result.doubleDowns);
    print("stray_ups", result.strayUps);
    print("held_without_claim", result.heldWithoutSession);
    std::printf("stuck_keys: %d\n", result.stuckKeys);
    std::printf("vmrss_start_kb: %ld\n", rssStart);
    std::printf("vmrss_end_kb: %ld\n", rssEnd);
    std::printf("vmrss_growth_kb: %ld\n", rssEnd - rssStart);
    std::printf("counts_claimed_baseline: %s\n", corvane::soak::describe(result.claimedBaseline).c_str());
    std::printf("counts_claimed_end: %s\n", corvane::soak::describe(result.claimedAtEnd).c_str());
    std::printf("counts_idle_baseline: %s\n", corvane::soak::describe(result.idleBaseline).c_str());
    std::printf("counts_idle_end: %s\n", corvane::soak::describe(result.idleAtEnd).c_str());
    std::printf("live_devices_end: %d\n", result.idleAtEnd.devices);
    std::printf("outstanding_transfers_end: %d\n", result.idleAtEnd.transfers);
    std::printf("virtual_seconds: %.1f\n", result.virtualSeconds);
    std::printf("wall_seconds: %.2f\n", result.wallSeconds);
    std::printf("reports_per_second: %.0f\n",
        result.wallSeconds > 0 ? static_cast<double>(result.reportsSent) / result.wallSeconds : 0.0);

    const auto problems = result.problems();
    for (const std::string& problem : problems)
        std::printf("problem: %s\n", problem.c_str());
    std::printf("problems: %zu\n", problems.size());
    return problems.empty() ? 0 : 1;
}
