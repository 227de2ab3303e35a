// The stick's shortcuts: View and Menu held together for half a second, then a third control.
#include <CorvaneCore/StickShortcut.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using C = StickControl;

// Feeds the chord a series of control sets with times and checks what it lets through and which
// shortcut it reports. Time is passed in, so nothing here waits.
TEST(ShortcutChord, AThirdControlAfterHalfASecondRunsItsActionAndNoPressOfItPasses)
{
    // The time counts from the start of the row, and pass is the set the rest of the program would
    // see as pressed.
    struct Step {
        std::chrono::milliseconds at;
        ControlSet pressed;
        ControlSet pass;
        std::optional<StickShortcut> shortcut;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const ControlSet chord {C::view, C::menu};
    // The half second runs from the moment both View and Menu are down: in the first row that is
    // 100 ms, so A at 700 ms counts. Exactly 500 ms is enough and 499 ms is not. In the last row
    // the chord is made again at 450 ms, so A at 800 ms comes after only 350 ms and passes as a
    // press. Once a shortcut has run, View and Menu stay withheld, while LS, which has no action,
    // still passes.
    const Case cases[] = {
        {"View, Menu, then A: the panel; View and Menu go up, A never goes down",
            {{0ms, {C::view}, {C::view}, {}}, {100ms, chord, chord, {}},
                {700ms, {C::view, C::menu, C::a}, {}, StickShortcut::togglePanel}, {800ms, chord, {}, {}},
                {900ms, {C::view}, {}, {}}, {1000ms, {}, {}, {}}, {1100ms, {C::a}, {C::a}, {}}}},
        {"too soon: the third control is a press like any other",
            {{0ms, chord, chord, {}}, {499ms, {C::view, C::menu, C::b}, {C::view, C::menu, C::b}, {}}}},
        {"a control with no action passes",
            {{0ms, chord, chord, {}}, {600ms, {C::view, C::menu, C::up}, {C::view, C::menu, C::up}, {}}}},
        {"held before the chord was: not a shortcut",
            {{0ms, {C::b}, {C::b}, {}}, {10ms, {C::b, C::view, C::menu}, {C::b, C::view, C::menu}, {}},
                {900ms, {C::b, C::view, C::menu}, {C::b, C::view, C::menu}, {}}}},
        {"each of the six actions, one after another while the chord is held",
            {{0ms, chord, chord, {}}, {500ms, {C::view, C::menu, C::b}, {}, StickShortcut::reload},
                {600ms, chord, {}, {}}, {700ms, {C::view, C::menu, C::lb}, {}, StickShortcut::back},
                {800ms, {C::view, C::menu, C::y}, {}, StickShortcut::openDemo},
                {900ms, {C::view, C::menu, C::y, C::rb}, {}, StickShortcut::fullscreen},
                {1000ms, {C::view, C::menu, C::y, C::rb, C::x}, {}, StickShortcut::inputHistory},
                {1100ms, {C::view, C::menu, C::ls}, {C::ls}, {}}}},
        {"letting go of the chord starts the half second again",
            {{0ms, chord, chord, {}}, {400ms, {C::view}, {C::view}, {}}, {450ms, chord, chord, {}},
                {800ms, {C::view, C::menu, C::a}, {C::view, C::menu, C::a}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShortcutChord chordState;
        // The starting point is arbitrary, since the expected results depend only on the time
        // between steps.
        const auto start = ShortcutChord::Clock::time_point {};
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            // Each call moves the chord's state on, so it is made once a step and both results are
            // read from it.
            const auto result = chordState.filter(step.pressed, start + step.at);
            EXPECT_EQ(result.pass, step.pass) << "step " << index;
            EXPECT_EQ(result.shortcut, step.shortcut) << "step " << index;
        }
    }
}
