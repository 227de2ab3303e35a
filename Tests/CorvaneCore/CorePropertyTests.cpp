// Random report streams through decoding, levers and held-key tracking, checked against the
// invariants of the event lists. Seeded, so a failure names a stream that can be replayed.
#include <CorvaneCore/GIP.h>

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "EventInvariants.h"
#include <support/ReportBytes.h>

using corvane::ArcadeKey;
using corvane::InputReport;
using corvane::KeySet;
using corvane::KeyState;
using corvane::StickState;
using corvane::testing::ReportFields;

namespace {

// Values around the thresholds are picked far more often than chance would pick them.
class StreamGenerator {
public:
    // The standard fixes the output of mt19937, and the methods reduce it with % rather than a
    // library distribution, whose results may differ between libraries. A seed thus gives the same
    // stream everywhere.
    explicit StreamGenerator(std::uint32_t seed)
        : random_(seed)
    {
    }

    std::vector<std::uint8_t> next()
    {
        const auto pick = [&](auto& values) { return values[random_() % values.size()]; };
        // Braces evaluate their items from left to right, so the draws happen in a fixed order.
        // Function arguments would not promise that, and a seed could then give different streams.
        ReportFields fields {static_cast<std::uint8_t>(random_()), static_cast<std::uint8_t>(random_()),
            trigger(), trigger(), axis(), axis(), axis(), axis()};
        // Buttons mostly stay as they were, like a player's hands.
        if (random_() % 4 != 0) {
            // Three times in four, one bit of byte 4 flips and byte 5 repeats; otherwise both are
            // fresh. Triggers and levers are drawn anew every time.
            fields.byte4 = last_.byte4 ^ static_cast<std::uint8_t>(1u << (random_() % 8));
            fields.byte5 = last_.byte5;
        }
        // Kept before the bytes are damaged below, so a bad report does not disturb the buttons of
        // the next one.
        last_ = fields;
        const auto report = corvane::testing::reportBytes(fields);
        std::vector<std::uint8_t> bytes(report.begin(), report.end());
        // Three draws in 16 alter the report; the other 13 leave it as built.
        switch (random_() % 16) {
        case 0:
            bytes.resize(random_() % 18);
            break; // short: does not decode
        case 1:
            bytes[0] = static_cast<std::uint8_t>(pick(types));
            break;
        case 2:
            bytes.resize(64, 0xA5);
            break; // longer reads decode like their first 18 bytes
        default:
            break;
        }
        return bytes;
    }

    // Open three times in four. It draws from the same generator, so the gate is part of what a
    // seed replays.
    bool gate() { return random_() % 4 != 0; }

private:
    static constexpr std::array<std::uint8_t, 3> types {0x00, 0x21, 0x03};

    std::uint16_t trigger()
    {
        static constexpr std::array<std::uint16_t, 9> near {0, 255, 256, 257, 300, 511, 512, 1023, 65535};
        // Two draws in three take a listed value next to the 256 and 512 limits; the rest spread
        // over 0 to 1023.
        return random_() % 3 ? near[random_() % near.size()] : static_cast<std::uint16_t>(random_() % 1024);
    }
    std::int16_t axis()
    {
        static constexpr std::array<std::int16_t, 13> near {
            0, 7999, 8000, 9000, 11999, 12000, 32767, -7999, -8000, -9000, -11999, -12000, -32768};
        return random_() % 3 ? near[random_() % near.size()] : static_cast<std::int16_t>(random_());
    }

    std::mt19937 random_;
    ReportFields last_;
};

// The only keys that triggers and levers add to the buttons.
constexpr KeySet analogueKeys {ArcadeKey::one, ArcadeKey::escape, ArcadeKey::arrowUp, ArcadeKey::arrowDown,
    ArcadeKey::arrowLeft, ArcadeKey::arrowRight};

} // namespace

TEST(CoreProperty, RandomStreamsKeepTheEventInvariants)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        StreamGenerator stream(seed);
        // New state for each seed, so a failing stream can be run alone.
        StickState stick;
        KeyState keys;
        std::array<bool, ArcadeKey::count> lastWasDown {}; // by key-order position
        for (int n = 0; n < 500; ++n) {
            const std::vector<std::uint8_t> bytes = stream.next();
            const auto report = InputReport::decode(bytes);
            ASSERT_EQ(report.has_value(), bytes.size() >= 18 && bytes[0] == 0x20) << "report " << n;
            // An undecodable report must not touch the stick or the held keys, and it draws no
            // gate.
            if (!report) continue;

            const KeySet wanted = stick.wanted(*report);
            const KeySet buttonKeys = corvane::KeyMap::standard().keysFor(report->buttons);
            // Levers and triggers may add keys from the fixed set but never take away a button's
            // key, which the next line checks.
            ASSERT_TRUE((wanted - buttonKeys - analogueKeys).empty()) << "report " << n;
            ASSERT_EQ(wanted & buttonKeys, buttonKeys);

            const bool gate = stream.gate();
            const KeySet before = keys.held();
            const auto events = keys.apply(wanted, gate);
            const char* broken = corvane::testing::checkApply(before, wanted, gate, events, keys.held());
            // The message is built just on failure, so a null `broken` is never streamed.
            ASSERT_EQ(broken, nullptr) << broken << " at report " << n;

            // Keys without an event keep their last state. Replaying the events since the start
            // must give the held set, which catches errors that build up over many steps.
            for (const auto& event : events)
                lastWasDown[event.key.orderIndex()] = event.down;
            KeySet downByHistory;
            for (ArcadeKey key : ArcadeKey::allCases) {
                if (lastWasDown[key.orderIndex()]) downByHistory.insert(key);
            }
            ASSERT_EQ(keys.held(), downByHistory) << "report " << n;
        }
        const KeySet before = keys.held();
        const auto released = keys.releaseAll();
        const char* broken = corvane::testing::checkReleaseAll(before, released, keys.held());
        ASSERT_EQ(broken, nullptr) << broken;
    }
}
