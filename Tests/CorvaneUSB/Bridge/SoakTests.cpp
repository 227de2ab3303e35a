// A short soak of the bridge: 100,000 simulated reports with failures, unplugs and busy spells. Fails
// on a stuck key, a key event out of turn, or host objects and transfers that do not come back to
// their baseline; it checks no speed.
#include <gtest/gtest.h>

#include "SoakRun.h"

namespace {

using corvane::soak::SoakOptions;
using corvane::soak::SoakResult;
using corvane::soak::SoakRun;

class ShortSoak : public ::testing::TestWithParam<std::uint64_t> { };

TEST_P(ShortSoak, EveryKeyIsReleasedAndEveryObjectGivenBack)
{
    SoakOptions options;
    options.reports = 100'000;
    options.seed = GetParam();
    const SoakResult result = SoakRun::run(options);

    EXPECT_EQ(result.reportsSent, options.reports);
    for (const std::string& problem : result.problems())
        ADD_FAILURE() << problem;
    // The run must have gone through what it is meant to exercise.
    EXPECT_GT(result.keyDowns, 1000u);
    EXPECT_GT(result.teardowns, 2u);
    EXPECT_GT(result.transientFailures, 0u);
    EXPECT_EQ(result.reportsObserved + result.malformedReports, result.reportsSent);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShortSoak, ::testing::Values(1, 2, 3));

} // namespace
