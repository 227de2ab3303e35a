// Random interleavings of reports, read failures, unplugs, re-plugs, a busy stick, a closed focus gate
// and the passing of time, checked against the bridge's invariants. Seeded, so a failure repeats.
#include <random>
#include <set>

#include "BridgeFixture.h"

namespace corvane::testing {
namespace {

// Replays the bridge's output into a small model: lines() follows the key events in the transcript
// and knows which keys are down, statuses() remembers the last status. Both judge a step by what
// earlier steps left, so one object has to be fed the complete output of one bridge, in order.
class Invariants {
public:
    // Feeds the transcript lines of one step.
    void lines(const Lines& lines)
    {
        for (const std::string& line : lines) {
            // Teardown must let go of the keys before it logs this line: lines are replayed in
            // order, so a key-up written after it fails here just like one that is missing.
            if (line.rfind("log: stick released: ", 0) == 0) {
                EXPECT_TRUE(held_.empty()) << "keys still down at: " << line;
            }
            for (ArcadeKey key : ArcadeKey::allCases) {
                if (line == eventLine(key, true)) {
                    EXPECT_FALSE(held_.contains(key)) << "second key-down of " << key.name();
                    held_.insert(key);
                } else if (line == eventLine(key, false)) {
                    EXPECT_TRUE(held_.contains(key)) << "key-up without key-down of " << key.name();
                    held_.erase(key);
                }
            }
        }
    }

    void statuses(const std::vector<StickStatus>& statuses)
    {
        using Case = StickStatus::Case;
        for (const StickStatus& next : statuses) {
            EXPECT_FALSE(next == last_) << "an equal status was posted";
            // Connected may be followed by searching alone, and searching may follow nothing else;
            // going from busy to connected or to an error is allowed.
            if (last_.kind == Case::connected)
                EXPECT_EQ(next.kind, Case::searching) << "a claimed stick only ends in teardown";
            else
                EXPECT_NE(next.kind, Case::searching) << "searching only follows a claim";
            last_ = next;
        }
    }

    KeySet held() const { return held_; }

private:
    KeySet held_;
    // A new bridge counts as searching, so posting searching as its first status fails as a
    // repeat.
    StickStatus last_ = StickStatus::searching();
};

using BridgeProperties = BridgeTest;

TEST_F(BridgeProperties, RandomTrafficKeepsTheInvariants)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fresh();
        std::mt19937 random(seed);
        auto chance
            = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
        // Drawn as int because the standard distribution is not defined for 8-bit types.
        auto byte = [&random] {
            return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
        };
        auto axis = [&random] {
            static constexpr std::int16_t values[]
                = {0, 7999, 8000, 11999, 12000, -12000, -32768, 32767, -9000};
            return values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(random)];
        };
        auto trigger = [&random] {
            static constexpr std::uint16_t values[] = {0, 256, 257, 511, 512, 1023};
            return values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(random)];
        };

        Invariants invariants;
        SimulatedHost::DeviceID id = host->plug(SimulatedHost::arcadeStick());
        bool attached = true;
        start();
        for (int step = 0; step < 400; ++step) {
            // The bounds below are cumulative: of 100 draws about 55 are reports, 10 bursts of
            // retried failures, 4 I/O errors, 6 unplugs, 7 re-plugs, 3 changes of the open error,
            // 5 gate flips and 10 jumps in time.
            const int action = std::uniform_int_distribution<int>(0, 99)(random);
            if (action < 55) {
                // Braced initialisers run left to right, so the draws are taken in a fixed order
                // and a seed yields the same report again.
                Report report {.b4 = byte(),
                    .b5 = byte(),
                    .leftTrigger = trigger(),
                    .rightTrigger = trigger(),
                    .leftX = axis(),
                    .leftY = axis(),
                    .rightX = axis(),
                    .rightY = axis()};
                if (chance(5)) report.length = 10;
                host->sendReport(id, report.bytes());
            } else if (action < 65) {
                // 2001 failures in a row is one more than the read loop puts up with, so the long
                // burst can end a claim.
                const int streak = chance(10) ? 2001 : std::uniform_int_distribution<int>(1, 5)(random);
                for (int i = 0; i < streak; ++i)
                    host->sendReadFailure(
                        id, chance(50) ? UsbErrorCode::notResponding : UsbErrorCode::aborted);
            } else if (action < 69) {
                host->sendReadFailure(id, UsbErrorCode::ioError);
            } else if (action < 75) {
                // The id is kept while the stick is away, so reports and failures are also sent to
                // a device that is gone.
                if (attached) host->unplug(id);
                attached = false;
            } else if (action < 82) {
                if (!attached) id = host->replug(id);
                attached = true;
            } else if (action < 85) {
                host->setOpenError(id,
                    chance(50) ? std::optional(UsbError {UsbErrorCode::exclusiveAccess, "held"})
                               : std::nullopt);
            } else if (action < 90) {
                gate = !gate;
            } else {
                clock->advance(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 6000)(random)));
            }
            run(std::chrono::milliseconds(chance(30) ? 100 : 0));
            invariants.lines(take());
            invariants.statuses(takeStatuses());
            EXPECT_LE(host->counts().transfers, 1) << "at most one read outstanding, at step " << step;
            if (::testing::Test::HasFailure()) return;
        }
        // The bridge is still alive for these last checks: the unplug alone must release the keys
        // and give back what the host handed out, and 10 s leaves room for a rescan due after 5 s.
        host->unplug(id);
        run(10s);
        invariants.lines(take());
        invariants.statuses(takeStatuses());
        EXPECT_TRUE(invariants.held().empty());
        expectNothingHeld();
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
} // namespace corvane::testing
