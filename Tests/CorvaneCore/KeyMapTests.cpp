// Key maps: which key each control sends, two controls on one key, and the opposites rules, as event
// sequences from report sequences.
#include <CorvaneCore/GIP.h>

#include <support/ReportBytes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane;
using corvane::testing::reportBytes;
using corvane::testing::ReportFields;
using Lines = std::vector<std::string>;

namespace {

using C = StickControl;
using K = ArcadeKey;

// Bits of the report's button bytes.
constexpr std::uint8_t syncBit = 0x01, menuBit = 0x04, viewBit = 0x08, aBit = 0x10, bBit = 0x20, xBit = 0x40;
// These belong to byte 5 and reuse values from the line above: 0x01 is Sync in byte 4 but Up in
// byte 5. Putting a constant in the wrong field compiles and presses another control.
constexpr std::uint8_t upBit = 0x01, downBit = 0x02, leftBit = 0x04, rightBit = 0x08, lsBit = 0x40;

// The decoding core as the bridge runs it: reports in, events out, as "down Space".
class Player {
public:
    explicit Player(KeyMap map)
        : map_(map)
    {
    }

    // Takes one report through decoding, stick state and key state, and returns only the changes
    // it causes. The stick and key states carry over between calls, so the result depends on the
    // earlier presses and their order.
    Lines press(const ReportFields& fields)
    {
        Lines lines;
        // reportBytes must yield a report that decodes, because the result is dereferenced without
        // a check.
        const auto report = InputReport::decode(reportBytes(fields));
        // The gate is passed as open, so presses are not held back here; KeyStateTests covers the
        // closed gate. The events come with releases first and each group in key order, and the
        // expected lines depend on that.
        for (const KeyEvent& event : keys_.apply(stick_.wanted(*report, map_), true))
            lines.push_back(std::string(event.down ? "down " : "up ") + std::string(event.key.name()));
        return lines;
    }

private:
    // The map stays the same for the life of a player, while the two states below it change with
    // each report. A new player therefore starts with nothing held and no opposite direction
    // remembered.
    KeyMap map_;
    StickState stick_;
    KeyState keys_;
};

// Takes the map by value, so the caller's map is left alone and a changed copy comes back. A
// single Opposites converts to OppositesRules, which is why the rows can pass either one rule or a
// pair.
KeyMap withOpposites(KeyMap map, OppositesRules rule)
{
    map.setOpposites(rule);
    return map;
}

// Starts from the standard map, so controls not assigned here keep their usual keys. It covers a
// changed key, a control with no key, and two controls on one key.
KeyMap remapped()
{
    KeyMap map = KeyMap::standard();
    map.assign(C::a, K::enter);
    map.assign(C::b, K::a);
    // An empty optional takes the key away: pressing X with A gives only "down Enter" in the
    // remapped row.
    map.assign(C::x, std::nullopt);
    map.assign(C::sync, K::f5);
    map.assign(C::up, K::w);
    map.assign(C::down, K::s);
    map.assign(C::left, K::a); // B and Left share a key
    map.assign(C::right, K::d);
    return map;
}

// The report is the full state of the stick, not a change to it. A control that a later step
// leaves out is released by that step, so an empty report lets go of everything.
struct Step {
    ReportFields report;
    Lines events;
};

// The steps run in order on one player, so each row tells a single story and its steps cannot be
// reordered on their own.
struct Case {
    const char* what;
    KeyMap map;
    std::vector<Step> steps;
};

} // namespace

TEST(KeyMap, TheStandardMapIsTheArcadesOwn)
{
    const KeyMap standard = KeyMap::standard();
    EXPECT_EQ(standard.opposites(), Opposites::both);
    EXPECT_EQ(standard.minHold(), corvane::MinHold::frame);
    // Escape and the left bracket each appear twice, on Left Trigger with Menu and on View with
    // LS. The key events must therefore count keys, not controls.
    const std::pair<StickControl, ArcadeKey> expected[]
        = {{C::a, K::space}, {C::b, K::z}, {C::x, K::x}, {C::y, K::c}, {C::lb, K::shift}, {C::rb, K::two},
            {C::lt, K::escape}, {C::rt, K::one}, {C::view, K::leftBracket}, {C::menu, K::escape},
            {C::sync, K::h}, {C::ls, K::leftBracket}, {C::rs, K::rightBracket}, {C::up, K::arrowUp},
            {C::down, K::arrowDown}, {C::left, K::arrowLeft}, {C::right, K::arrowRight}};
    // The size check ties the table to the number of controls, so adding a control without listing
    // its key stops the test here.
    ASSERT_EQ(std::size(expected), StickControl::count);
    for (auto [control, key] : expected)
        EXPECT_EQ(standard.key(control), key) << control.name();
    // A default-constructed map is not the standard one. It gives no key to A or Up, so code that
    // wants the usual keys has to ask for standard().
    EXPECT_NE(KeyMap(), standard);
    EXPECT_EQ(KeyMap().keysFor(ControlSet {C::a, C::up}), KeySet {});
}

TEST(KeyMap, ControlNamesAndOppositesNamesReadBack)
{
    // The cast from an index relies on the Case values running from 0 to count - 1 without gaps.
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control(static_cast<StickControl::Case>(index));
        EXPECT_EQ(StickControl::fromName(control.name()), control);
    }
    // Lower-case "a" is not a control name, so reading a name must not fold case to find the
    // control A.
    EXPECT_EQ(StickControl::fromName("a"), std::nullopt);
    // Every rule is taken to its name and back, which fails if two rules share a name or one is
    // missing from either direction.
    for (Opposites rule : {Opposites::both, Opposites::neutral, Opposites::last, Opposites::first,
             Opposites::up, Opposites::down})
        EXPECT_EQ(oppositesFromName(oppositesName(rule)), rule);
    EXPECT_EQ(oppositesFromName("Last"), std::nullopt);
    for (corvane::MinHold hold : {corvane::MinHold::frame, corvane::MinHold::off})
        EXPECT_EQ(corvane::minHoldFromName(corvane::minHoldName(hold)), hold);
    EXPECT_EQ(corvane::minHoldFromName("on"), std::nullopt);
    // Up or down is a rule of up with down alone: left with right keeps both.
    EXPECT_EQ(OppositesRules(Opposites::up), (OppositesRules {Opposites::both, Opposites::up}));
    // The first argument is for left with right, where down has no meaning, so it becomes both.
    // The second argument, first, is kept for up with down.
    EXPECT_EQ(OppositesRules(Opposites::down, Opposites::first),
        (OppositesRules {Opposites::both, Opposites::first}));
}

TEST(KeyMap, ReportSequencesGiveExactEventSequences)
{
    // In the row where a stick and the d-pad are one lever, the stick holds left and d-pad Right
    // then wins as the newer. At -9000 the stick is still deflected and at -7000 it centres, but
    // neither sends an event because Right already rules. When the stick goes left again as Right
    // is released, the lines are "up d" and "down a". In the remapped row B and Left both send
    // "a", so releasing B while the stick is still left sends nothing.
    const Case cases[] = {
        {"the standard map", KeyMap::standard(),
            {{{.byte4 = aBit}, {"down Space"}}, {{}, {"up Space"}},
                {{.byte5 = leftBit, .rightTrigger = 600}, {"down 1", "down ArrowLeft"}},
                {{}, {"up 1", "up ArrowLeft"}}}},
        {"two controls on one key keep it down until both are released", KeyMap::standard(),
            {{{.byte4 = menuBit}, {"down Escape"}}, {{.byte4 = menuBit, .leftTrigger = 900}, {}},
                {{.leftTrigger = 900}, {}}, {{}, {"up Escape"}},
                {{.byte4 = viewBit, .byte5 = lsBit}, {"down ["}}, {{.byte5 = lsBit}, {}}, {{}, {"up ["}}}},
        {"a remapped map", remapped(),
            {{{.byte4 = aBit | xBit}, {"down Enter"}}, {{.byte4 = syncBit}, {"up Enter", "down F5"}},
                {{.byte4 = bBit, .leftX = -20000}, {"up F5", "down a"}}, {{.leftX = -20000}, {}},
                {{.leftY = 20000}, {"up a", "down w"}}, {{}, {"up w"}}}},
        {"both: opposite directions are both down", KeyMap::standard(),
            {{{.byte5 = leftBit}, {"down ArrowLeft"}}, {{.byte5 = leftBit | rightBit}, {"down ArrowRight"}},
                {{.byte5 = rightBit}, {"up ArrowLeft"}}, {{}, {"up ArrowRight"}}}},
        {"neutral: neither while both are held", withOpposites(KeyMap::standard(), Opposites::neutral),
            {{{.byte5 = leftBit}, {"down ArrowLeft"}}, {{.byte5 = leftBit | rightBit}, {"up ArrowLeft"}},
                {{.byte5 = leftBit}, {"down ArrowLeft"}}, {{.byte5 = leftBit | rightBit}, {"up ArrowLeft"}},
                {{.byte5 = rightBit}, {"down ArrowRight"}}, {{}, {"up ArrowRight"}},
                {{.byte5 = upBit | downBit}, {}}, {{.byte5 = downBit}, {"down ArrowDown"}},
                {{}, {"up ArrowDown"}}}},
        {"last: the newer wins and the older comes back when it is released",
            withOpposites(KeyMap::standard(), Opposites::last),
            {{{.byte5 = leftBit}, {"down ArrowLeft"}},
                {{.byte5 = leftBit | rightBit}, {"up ArrowLeft", "down ArrowRight"}},
                {{.byte5 = leftBit}, {"up ArrowRight", "down ArrowLeft"}}, {{}, {"up ArrowLeft"}}}},
        {"last: releasing the older changes nothing", withOpposites(KeyMap::standard(), Opposites::last),
            {{{.byte5 = rightBit}, {"down ArrowRight"}},
                {{.byte5 = leftBit | rightBit}, {"up ArrowRight", "down ArrowLeft"}},
                {{.byte5 = leftBit}, {}},
                {{.byte5 = leftBit | rightBit}, {"up ArrowLeft", "down ArrowRight"}},
                {{.byte5 = rightBit}, {}}, {{}, {"up ArrowRight"}}}},
        {"last: pressed in the same report, neither has won",
            withOpposites(KeyMap::standard(), Opposites::last),
            {{{.byte5 = upBit | downBit}, {}}, {{.byte5 = upBit}, {"down ArrowUp"}},
                {{.byte5 = upBit | downBit}, {"up ArrowUp", "down ArrowDown"}}, {{}, {"up ArrowDown"}}}},
        {"last: a stick and the d-pad are one lever", withOpposites(remapped(), Opposites::last),
            {{{.leftX = -20000}, {"down a"}}, {{.byte5 = rightBit, .leftX = -20000}, {"up a", "down d"}},
                {{.byte5 = rightBit, .leftX = -9000}, {}}, {{.byte5 = rightBit, .leftX = -7000}, {}},
                {{.leftX = -20000}, {"up d", "down a"}}, {{}, {"up a"}}}},
        {"last: the vertical pair on the right stick", withOpposites(KeyMap::standard(), Opposites::last),
            {{{.rightY = 20000}, {"down ArrowUp"}},
                {{.byte5 = downBit, .rightY = 20000}, {"up ArrowUp", "down ArrowDown"}},
                {{.byte5 = downBit}, {}}, {{}, {"up ArrowDown"}}}},
        {"first: the older wins until it is released", withOpposites(KeyMap::standard(), Opposites::first),
            {{{.byte5 = leftBit}, {"down ArrowLeft"}}, {{.byte5 = leftBit | rightBit}, {}},
                {{.byte5 = rightBit}, {"up ArrowLeft", "down ArrowRight"}},
                {{.byte5 = leftBit | rightBit}, {}},
                {{.byte5 = leftBit}, {"up ArrowRight", "down ArrowLeft"}}, {{}, {"up ArrowLeft"}}}},
        {"first: pressed in the same report, neither was first",
            withOpposites(KeyMap::standard(), Opposites::first),
            {{{.byte5 = upBit | downBit}, {}}, {{.byte5 = upBit | downBit}, {}},
                {{.byte5 = downBit}, {"down ArrowDown"}}, {{.byte5 = upBit | downBit}, {}},
                {{}, {"up ArrowDown"}}}},
        {"up: up wins over down, whichever came first", withOpposites(KeyMap::standard(), Opposites::up),
            {{{.byte5 = downBit}, {"down ArrowDown"}},
                {{.byte5 = upBit | downBit}, {"up ArrowDown", "down ArrowUp"}},
                {{.byte5 = downBit}, {"up ArrowUp", "down ArrowDown"}}, {{}, {"up ArrowDown"}},
                {{.byte5 = upBit}, {"down ArrowUp"}}, {{.byte5 = upBit | downBit}, {}},
                {{}, {"up ArrowUp"}}}},
        {"down: down wins over up", withOpposites(KeyMap::standard(), {Opposites::both, Opposites::down}),
            {{{.byte5 = upBit}, {"down ArrowUp"}},
                {{.byte5 = upBit | downBit}, {"up ArrowUp", "down ArrowDown"}},
                {{.byte5 = upBit}, {"up ArrowDown", "down ArrowUp"}}, {{}, {"up ArrowUp"}}}},
        {"each axis its own rule: left with right neutral, up priority",
            withOpposites(KeyMap::standard(), {Opposites::neutral, Opposites::up}),
            {{{.byte5 = leftBit | downBit}, {"down ArrowDown", "down ArrowLeft"}},
                {{.byte5 = leftBit | rightBit | upBit | downBit},
                    {"up ArrowDown", "up ArrowLeft", "down ArrowUp"}},
                {{.byte5 = rightBit | upBit}, {"down ArrowRight"}}, {{}, {"up ArrowRight", "up ArrowUp"}}}},
    };
    for (const Case& c : cases) {
        // Names the row in each failure message, since the step number alone would not say which
        // sequence broke.
        SCOPED_TRACE(c.what);
        // Built inside the loop so that keys held at the end of one row cannot reach the next.
        Player player(c.map);
        // Each step is compared as an exact list, so a missing, extra or reordered event fails. A
        // wrong step can make later ones fail too, so read the first failure first.
        for (std::size_t index = 0; index < c.steps.size(); ++index)
            EXPECT_EQ(player.press(c.steps[index].report), c.steps[index].events) << "step " << index;
    }
}
