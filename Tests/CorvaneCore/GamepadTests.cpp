// The stick as a standard gamepad: buttons in the standard order, trigger travel, axes with the standard
// signs, and the opposites rule on the d-pad.
#include <CorvaneCore/GIP.h>

#include <support/ReportBytes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane;
using corvane::testing::reportBytes;
using corvane::testing::ReportFields;

namespace {

// The pressed buttons by number, "0 6 12".
std::string pressedButtons(const GamepadState& state)
{
    // A space goes before each number except the first, so no pressed button gives an empty
    // string.
    std::string text;
    for (std::size_t button = 0; button < GamepadState::buttonCount; ++button)
        if (state.isPressed(button)) text += (text.empty() ? "" : " ") + std::to_string(button);
    return text;
}

} // namespace

TEST(Gamepad, ReportsBecomeStandardButtonsValuesAndAxes)
{
    // Fields not named in a step keep their defaults, so each step is a whole report and not a
    // change to the one before.
    struct Step {
        ReportFields report;
        const char* pressed;
    };
    struct Case {
        const char* what;
        // One value sets the rule for both axes; a pair gives left with right first, then up with
        // down.
        OppositesRules rule;
        std::vector<Step> steps;
    };
    // Steps build on each other. A left trigger at 300 still presses button 6 because it reached
    // 512 before; at 256 it lets go. On the d-pad 0x01 is up, 0x02 down, 0x04 left and 0x08 right,
    // so with up priority 0x0F cancels left and right and leaves button 12.
    const Case cases[] = {
        {"face buttons, shoulders, View, Menu, stick clicks; Sync has no place", Opposites::both,
            {{{.byte4 = 0xF0}, "0 1 2 3"}, {{.byte5 = 0x30}, "4 5"}, {{.byte4 = 0x0C}, "8 9"},
                {{.byte5 = 0xC0}, "10 11"}, {{.byte4 = 0x01}, ""}}},
        {"the d-pad, and the sticks only as axes", Opposites::both,
            {{{.byte5 = 0x0F}, "12 13 14 15"}, {{.leftX = 30000, .leftY = 30000}, ""}}},
        {"triggers press at their latch and stay until they let go", Opposites::both,
            {{{.leftTrigger = 511}, ""}, {{.leftTrigger = 512}, "6"}, {{.leftTrigger = 300}, "6"},
                {{.leftTrigger = 256, .rightTrigger = 1023}, "7"}}},
        {"neutral on the d-pad", Opposites::neutral,
            {{{.byte5 = 0x04}, "14"}, {{.byte5 = 0x0C}, ""}, {{.byte5 = 0x08}, "15"}, {{.byte5 = 0x03}, ""}}},
        {"the last pressed wins on the d-pad", Opposites::last,
            {{{.byte5 = 0x04}, "14"}, {{.byte5 = 0x0C}, "15"}, {{.byte5 = 0x04}, "14"}, {{}, ""}}},
        {"the first held wins on the d-pad", Opposites::first,
            {{{.byte5 = 0x04}, "14"}, {{.byte5 = 0x0C}, "14"}, {{.byte5 = 0x08}, "15"},
                {{.byte5 = 0x0C}, "15"}}},
        {"up priority on the d-pad, left with right neutral", {Opposites::neutral, Opposites::up},
            {{{.byte5 = 0x02}, "13"}, {{.byte5 = 0x03}, "12"}, {{.byte5 = 0x0F}, "12"},
                {{.byte5 = 0x0E}, "13"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pad for each case, kept through its steps, because the latches and the order of
        // presses are remembered between updates.
        StickGamepad pad;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const auto report = InputReport::decode(reportBytes(c.steps[index].report));
            EXPECT_EQ(pressedButtons(pad.update(*report, c.rule)), c.steps[index].pressed)
                << "step " << index;
        }
    }
}

TEST(Gamepad, ValuesAndAxesAreScaledWithTheStandardSigns)
{
    StickGamepad pad;
    // The right trigger is at 256, too low to press its button, yet its value below must still
    // show the travel.
    const auto report = InputReport::decode(reportBytes({.byte4 = 0x10,
        .leftTrigger = 1023,
        .rightTrigger = 256,
        .leftX = 32767,
        .leftY = 32767,
        .rightX = -32768,
        .rightY = -16384}));
    const GamepadState state = pad.update(*report, Opposites::both);
    // The ends of the range must be exact; fractions are compared with EXPECT_DOUBLE_EQ, which
    // allows for rounding.
    EXPECT_EQ(state.value(0), 1.0);
    EXPECT_EQ(state.value(1), 0.0);
    EXPECT_EQ(state.value(6), 1.0);
    EXPECT_DOUBLE_EQ(state.value(7), 256.0 / 1023.0);
    EXPECT_EQ(state.value(16), 0.0);
    // Axes are divided by 32767, so -32768 would give about -1.00003 without the clamp. The
    // vertical axes also change sign: -16384 becomes 16384 / 32767.
    EXPECT_EQ(state.axis(0), 1.0); // right
    EXPECT_EQ(state.axis(1), -1.0); // the stick's up is the standard's negative
    EXPECT_EQ(state.axis(2), -1.0); // clamped from -32768
    EXPECT_DOUBLE_EQ(state.axis(3), 16384.0 / 32767.0); // down
    EXPECT_EQ(GamepadState {}.axis(0), 0.0);
}

TEST(Gamepad, OutputModesReadBack)
{
    // Each mode must survive the trip to its name and back.
    for (OutputMode mode : {OutputMode::keys, OutputMode::gamepad, OutputMode::both})
        EXPECT_EQ(outputModeFromName(outputModeName(mode)), mode);
    // An unknown name gives nullopt, so the caller can tell it from a real mode.
    EXPECT_EQ(outputModeFromName("pad"), std::nullopt);
    KeyMap map = KeyMap::standard();
    // The standard map sends keys and is no gamepad; setting gamepad mode turns both answers
    // round.
    EXPECT_TRUE(map.sendsKeys() && !map.isGamepad());
    map.setMode(OutputMode::gamepad);
    EXPECT_TRUE(!map.sendsKeys() && map.isGamepad());
    // The mode counts in comparing maps, even when the keys are the same.
    EXPECT_NE(map, KeyMap::standard());
}
