// Levers and trigger latches with their hysteresis, and the keys wanted for a stream of reports.
#include <CorvaneCore/GIP.h>

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include <support/ReportBytes.h>

using corvane::ArcadeKey;
using corvane::InputReport;
using corvane::KeyMap;
using corvane::KeySet;
using corvane::Lever;
using corvane::StickState;
using corvane::TriggerLatch;
using corvane::testing::reportBytes;
using corvane::testing::ReportFields;

namespace {

// Writes the whole sequence into a failure message, because the expected state depends on the
// earlier values as well as the last. Going through std::to_string prints the 16-bit values as
// numbers.
template <typename T> std::string describe(const std::vector<T>& values)
{
    std::string text;
    for (T value : values)
        text += std::to_string(value) + " ";
    return text;
}

} // namespace

// One axis, fed a sequence of values; the last state after the sequence. The rule is the same for X
// and Y, so each row runs on both.
TEST(Lever, EachAxisDeflectsAtOnAndCentresBelowOff)
{
    struct Case {
        std::vector<std::int16_t> values;
        int state;
    };
    // An axis deflects at a magnitude of 12000 and holds down to 8000, so 12000 then 8000 stays +1
    // and 12000 then 7999 centres. Only the magnitude holds it: after 12000, a jump to -9000 is
    // still +1, and the direction flips only at -12000. Once centred, 11999 is not enough to
    // deflect again.
    const Case cases[] = {
        {{11999}, 0},
        {{-11999}, 0},
        {{12000}, +1},
        {{-12000}, -1},
        {{32767}, +1},
        {{-32768}, -1},
        {{12000, 8000}, +1},
        {{12000, 7999}, 0},
        {{12000, -7999}, 0},
        {{12000, 0}, 0},
        {{12000, -9000}, +1},
        {{12000, -11999}, +1},
        {{12000, -12000}, -1},
        {{-12000, 12000}, +1},
        {{-32768, -8000}, -1},
        {{-32768, -7999}, 0},
        {{12000, 7999, 11999}, 0},
        {{12000, 7999, 12000}, +1},
        {{12000, 8000, 8000, 11999}, +1},
    };
    for (const Case& c : cases) {
        // Each axis gets a lever of its own with the other axis at zero, so the pair also shows
        // that moving one axis leaves the other centred.
        Lever horizontal;
        Lever vertical;
        std::pair<int, int> lastX;
        std::pair<int, int> lastY;
        for (std::int16_t value : c.values) {
            lastX = horizontal.update(value, 0);
            lastY = vertical.update(0, value);
        }
        EXPECT_EQ(lastX, std::pair(c.state, 0)) << "x = " << describe(c.values);
        EXPECT_EQ(lastY, std::pair(0, c.state)) << "y = " << describe(c.values);
        // The stored direction must agree with what the last update returned, since callers may
        // read either.
        EXPECT_EQ(horizontal.dx(), c.state);
        EXPECT_EQ(vertical.dy(), c.state);
    }
}

TEST(Lever, AxesAreIndependent)
{
    Lever lever;
    EXPECT_EQ(lever.update(0, 20000), std::pair(0, +1));
    // A temporary lever has no history, so this checks both axes deflecting at exactly the
    // threshold in a single call without disturbing the lever above.
    EXPECT_EQ(Lever().update(12000, -12000), std::pair(+1, -1));

    // X stays deflected in its band while Y moves, and Y centres while X holds.
    EXPECT_EQ(lever.update(-15000, 20000), std::pair(-1, +1));
    // X at -9000 is inside the band and holds, while Y at 5000 is below 8000 and centres.
    EXPECT_EQ(lever.update(-9000, 5000), std::pair(-1, 0));
    // Y is centred by now, so -11000 falls short of 12000 and does not deflect it, while X at the
    // same kind of value stays held.
    EXPECT_EQ(lever.update(-9000, -11000), std::pair(-1, 0));
}

TEST(TriggerLatch, PressesAtOnAndReleasesAtOrBelowOff)
{
    struct Case {
        std::vector<std::uint16_t> values;
        bool pressed;
    };
    // The latch presses at 512 and releases at 256. The release edge differs from the lever's: a
    // trigger at exactly 256 lets go, whereas an axis at exactly 8000 holds. After 600 and 256, a
    // value of 511 is not a new press.
    const Case cases[] = {
        {{0}, false},
        {{300}, false},
        {{511}, false},
        {{512}, true},
        {{65535}, true},
        {{512, 257}, true},
        {{512, 256}, false},
        {{512, 0}, false},
        {{600, 300}, true},
        {{600, 256, 300}, false},
        {{600, 256, 511}, false},
        {{600, 256, 512}, true},
        {{300, 511, 400}, false},
    };
    for (const Case& c : cases) {
        TriggerLatch latch;
        bool last = false;
        for (std::uint16_t value : c.values)
            last = latch.update(value);
        // Checks the value returned by the last update and the stored state separately, so the two
        // cannot drift apart.
        EXPECT_EQ(last, c.pressed) << describe(c.values);
        EXPECT_EQ(latch.pressed(), c.pressed) << describe(c.values);
    }
}

// A stream of reports from a state at rest, and the keys wanted for its last report.
TEST(StickState, WantedJoinsButtonsTriggersAndLevers)
{
    struct Case {
        const char* what;
        std::vector<ReportFields> reports;
        KeySet wanted;
    };
    // The reports are given without a map and the expected keys are those of the standard one,
    // where opposite directions are both kept: the left stick pushed right and the right stick
    // pushed left want both arrows. In the row about latches, 600 presses the right trigger and
    // 300 is inside its band, so 1 is still wanted after all buttons are released. From rest, 300
    // and 400 press nothing.
    const Case cases[] = {
        {"nothing", {{}}, {}},
        {"buttons alone", {{.byte4 = 0xFD, .byte5 = 0xFF}},
            KeyMap::standard().keysFor(
                InputReport::decode(reportBytes({.byte4 = 0xFD, .byte5 = 0xFF}))->buttons)},
        {"button and right trigger", {{.byte4 = 0x10, .rightTrigger = 600}},
            {ArcadeKey::space, ArcadeKey::one}},
        {"left trigger and the escape button", {{.byte4 = 0x04, .leftTrigger = 1023}}, {ArcadeKey::escape}},
        {"left trigger alone", {{.leftTrigger = 512}}, {ArcadeKey::escape}},
        {"levers apart", {{.leftX = 20000, .rightX = -20000}}, {ArcadeKey::arrowRight, ArcadeKey::arrowLeft}},
        {"left up", {{.leftY = 20000}}, {ArcadeKey::arrowUp}},
        {"left down", {{.leftY = -20000}}, {ArcadeKey::arrowDown}},
        {"right down", {{.rightY = -20000}}, {ArcadeKey::arrowDown}},
        {"diagonal", {{.leftX = 15000, .leftY = -15000}}, {ArcadeKey::arrowRight, ArcadeKey::arrowDown}},
        {"both levers up", {{.leftY = 30000, .rightY = 30000}}, {ArcadeKey::arrowUp}},
        {"arrow bit and lever", {{.byte5 = 0x01, .leftY = 20000}}, {ArcadeKey::arrowUp}},
        {"trigger held in its band", {{.leftTrigger = 600}, {.leftTrigger = 300}}, {ArcadeKey::escape}},
        {"trigger released at off", {{.leftTrigger = 600}, {.leftTrigger = 256}}, {}},
        {"trigger band from rest", {{.rightTrigger = 300}, {.rightTrigger = 400}}, {}},
        {"lever held in its band", {{.rightX = 12000}, {.rightX = 8000}}, {ArcadeKey::arrowRight}},
        {"lever centred below off", {{.rightX = 12000}, {.rightX = 7999}}, {}},
        {"latches follow every report, whatever the buttons",
            {{.byte4 = 0xFF, .rightTrigger = 600}, {.byte5 = 0xFF, .rightTrigger = 300},
                {.rightTrigger = 300}},
            {ArcadeKey::one}},
        {"a lever flips in one report", {{.leftX = -20000}, {.leftX = 20000}}, {ArcadeKey::arrowRight}},
    };
    for (const Case& c : cases) {
        StickState state;
        KeySet wanted;
        // Every report has to pass through the state, even though only the last result is kept,
        // because the earlier ones set the latches and levers.
        for (const ReportFields& fields : c.reports)
            wanted = state.wanted(InputReport::decode(reportBytes(fields)).value());
        EXPECT_EQ(wanted, c.wanted) << c.what;
    }
}

// The same report gives different keys depending on what came before it, which shows that the
// memory lives in each StickState and not anywhere shared.
TEST(StickState, NewStateIsAtRest)
{
    StickState used;
    used.wanted(InputReport::decode(reportBytes({.leftTrigger = 900, .leftX = 20000})).value());
    // Both values sit between release and press: 300 lies between 256 and 512, and 9000 between
    // 8000 and 12000. A used state holds on to them and a new one ignores them.
    const InputReport inBand = InputReport::decode(reportBytes({.leftTrigger = 300, .leftX = 9000})).value();
    EXPECT_EQ(used.wanted(inBand), (KeySet {ArcadeKey::escape, ArcadeKey::arrowRight}));
    EXPECT_EQ(StickState().wanted(inBand), KeySet {});
}
