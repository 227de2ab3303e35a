// Held-key tracking: ordered key-ups and key-downs, the focus gate, and the closing releases.
#include <CorvaneCore/GIP.h>

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using corvane::ArcadeKey;
using corvane::KeyEvent;
using corvane::KeyEventList;
using corvane::KeySet;
using corvane::KeyState;

namespace corvane {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// KeyEvent. With it a failed comparison prints key names and directions instead of raw bytes.
void PrintTo(const KeyEvent& event, std::ostream* out)
{
    *out << event.key.name() << (event.down ? " down" : " up");
}
} // namespace corvane

namespace {

KeyEvent down(ArcadeKey key) { return {key, true}; }
KeyEvent up(ArcadeKey key) { return {key, false}; }
// Copies the events into a vector so they can be compared with the braced lists in the tables.
std::vector<KeyEvent> list(const KeyEventList& events) { return {events.begin(), events.end()}; }

// The held set is listed apart from the wanted one because they differ when the gate is closed: a
// wanted key that was not yet down stays out of it.
struct Step {
    KeySet wanted;
    bool gate;
    std::vector<KeyEvent> events;
    KeySet held;
};

} // namespace

// Each scenario starts from an empty state; every step's events and resulting held set are checked.
TEST(KeyState, ApplyOrdersReleasesThenPressesAndHonoursTheGate)
{
    using K = ArcadeKey;
    struct Scenario {
        const char* what;
        std::vector<Step> steps;
    };
    // Filled by walking KeySet::all(), so the row for every key relies on that walk being in key
    // order.
    std::vector<KeyEvent> allDown;
    for (ArcadeKey key : KeySet::all())
        allDown.push_back(down(key));
    // In the row that releases and holds back in one call, X and Shift are held and Shift and 2
    // are wanted with the gate closed. X goes up, Shift stays down without an event, and 2 waits,
    // which leaves only Shift held.
    const Scenario scenarios[] = {
        {"presses in key order",
            {{{K::space, K::one}, true, {down(K::one), down(K::space)}, {K::space, K::one}}}},
        {"release and press together",
            {{{K::space, K::one}, true, {down(K::one), down(K::space)}, {K::space, K::one}},
                {{K::one, K::z}, true, {up(K::space), down(K::z)}, {K::one, K::z}}}},
        {"releases before presses even when a press sorts first",
            {{{K::z}, true, {down(K::z)}, {K::z}}, {{K::one}, true, {up(K::z), down(K::one)}, {K::one}}}},
        {"same set again, gate open then closed",
            {{{K::x, K::h}, true, {down(K::h), down(K::x)}, {K::x, K::h}},
                {{K::x, K::h}, true, {}, {K::x, K::h}}, {{K::x, K::h}, false, {}, {K::x, K::h}}}},
        {"a new key waits for the gate",
            {{{K::x}, true, {down(K::x)}, {K::x}}, {{K::x, K::c}, false, {}, {K::x}},
                {{K::x, K::c}, true, {down(K::c)}, {K::x, K::c}}}},
        {"releases pass a closed gate", {{{K::x}, true, {down(K::x)}, {K::x}}, {{}, false, {up(K::x)}, {}}}},
        {"a closed gate releases and holds back in one call",
            {{{K::x, K::shift}, true, {down(K::shift), down(K::x)}, {K::x, K::shift}},
                {{K::shift, K::two}, false, {up(K::x)}, {K::shift}}}},
        {"releases in key order",
            {{{K::arrowUp, K::arrowDown, K::enter}, true,
                 {down(K::arrowDown), down(K::arrowUp), down(K::enter)},
                 {K::arrowUp, K::arrowDown, K::enter}},
                {{}, true, {up(K::arrowDown), up(K::arrowUp), up(K::enter)}, {}}}},
        {"a key wanted only while the gate was closed is never pressed",
            {{{K::c}, false, {}, {}}, {{}, true, {}, {}}}},
        {"every key", {{KeySet::all(), true, allDown, KeySet::all()}}},
        {"nothing wanted from empty", {{{}, true, {}, {}}, {{}, false, {}, {}}}},
    };
    for (const Scenario& scenario : scenarios) {
        KeyState state;
        int index = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(::testing::Message() << scenario.what << ", step " << index++);
            // The call to apply changes the state, so it must come before the check of held() and
            // run once a step.
            EXPECT_EQ(list(state.apply(step.wanted, step.gate)), step.events);
            EXPECT_EQ(state.held(), step.held);
        }
    }
}

// Covers an empty state, a partly held one and one with every key down. Releasing must also clear
// the held set, or a second call would send the same key-ups again.
TEST(KeyState, ReleaseAllReleasesEveryHeldKeyInKeyOrder)
{
    KeyState empty;
    EXPECT_TRUE(empty.releaseAll().empty());

    KeyState state;
    // The keys are given out of key order on purpose; the releases below must still come as 1,
    // Shift, Z.
    state.apply({ArcadeKey::z, ArcadeKey::one, ArcadeKey::shift}, true);
    EXPECT_EQ(list(state.releaseAll()),
        (std::vector<KeyEvent> {up(ArcadeKey::one), up(ArcadeKey::shift), up(ArcadeKey::z)}));
    EXPECT_TRUE(state.held().empty());
    EXPECT_TRUE(state.releaseAll().empty());

    // After a release the same keys are pressed afresh.
    EXPECT_EQ(list(state.apply({ArcadeKey::z}, true)), std::vector<KeyEvent> {down(ArcadeKey::z)});

    KeyState full;
    full.apply(KeySet::all(), true);
    // With every key down, one call must return an event for each of them, so the event list needs
    // room for ArcadeKey::count entries.
    EXPECT_EQ(full.releaseAll().size(), ArcadeKey::count);
}
