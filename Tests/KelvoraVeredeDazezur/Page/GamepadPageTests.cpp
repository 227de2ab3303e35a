// The stick as the page's gamepad, in a real web view: what navigator.getGamepads() gives after each
// state and for each control, the connected and disconnected events, which frames see the pad and
// from when, and what a page that does not keep up gets.
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <support/ReportBytes.h>

#include "GamepadRoads.h"
#include "WebViewFixture.h"
#include <support/TestPageServer.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kelvora;
using corvane::GamepadState;
using corvane::InputReport;
using corvane::Opposites;
using corvane::StickGamepad;
using corvane::testing::reportBytes;
using corvane::testing::ReportFields;
using kelvora::testing::addGamepadScript;
using kelvora::testing::GamepadRoads;
using kelvora::testing::Road;
using kelvora::testing::TestPageServer;
using kelvora::testing::WebPage;

namespace {

// Feeds raw stick reports to a page by script evaluation alone, with no delegate or channel
// between. The script has therefore run by the time the next evaluate reads the page, and the
// tests built on this need no wait after send().
class GamepadPage : public kelvora::testing::WebViewFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since view() is used right after. The gamepad script has to
        // be added before a test loads its page, because a user script runs only in documents that
        // start after it is added.
        WebViewFixture::SetUp();
        addGamepadScript(view());
        ASSERT_TRUE(server.listening());
    }

    // Takes the whole path from report bytes to page: encode the fields, decode them, let the pad
    // turn them into a state, evaluate the update. The fields must form a report that decodes, as
    // the result is dereferenced directly.
    void send(const ReportFields& fields, Opposites rule = Opposites::both)
    {
        GamepadState state = pad.update(*InputReport::decode(reportBytes(fields)), rule);
        // Set by hand on each state. The page shows it in the pad's id as four hex digits, here
        // "Product: 2004".
        state.productID = 0x2004;
        evaluate(GamepadScript::update(state));
    }

    kelvora::testing::TestPageServer server;
    // One converter for all the reports of a test, as for a stick that stays plugged in; each test
    // has its own fixture and so starts with a new one.
    StickGamepad pad;
};

// The page's own view of the pad, as a line: buttons pressed, values that are not 0 or 1, axes.
const char* snapshot = R"((function () {
  var pads = navigator.getGamepads();
  if (!pads.length) return 'none';
  var p = pads[0], pressed = [], values = [];
  p.buttons.forEach(function (b, i) {
    if (b.pressed) pressed.push(i);
    if (b.value !== (b.pressed ? 1 : 0)) values.push(i + '=' + b.value.toFixed(3));
  });
  return [p.index, p.connected, p.mapping, 'pressed ' + pressed.join(','), 'values ' + values.join(','),
          'axes ' + p.axes.map(function (a) { return a.toFixed(3); }).join(',')].join(' | ');
})())";

} // namespace

// Follows one page through the pad's whole life: the engine's own function before any state, four
// states in turn, attempts to write to the pad, then its removal.
TEST_F(GamepadPage, EachStateIsWhatTheNextPollSees)
{
    server.page("/",
        "<!doctype html><script>window.__events = [];"
        "addEventListener('gamepadconnected', function (e) { __events.push('connected ' + e.gamepad.id"
        " + ' ' + (e instanceof GamepadEvent)); });"
        "addEventListener('gamepaddisconnected', function (e) { __events.push('disconnected ' +"
        " e.gamepad.connected + ' ' + e.gamepad.buttons.filter(function (b) { return b.pressed; }).length);"
        " });</script><p>pad</p>");
    load(server.url("/"));
    // Before any state the engine's own function answers, untouched.
    EXPECT_EQ(evaluate("String(navigator.getGamepads.toString().indexOf('[native code]') >= 0) + ' ' + "
                       "navigator.getGamepads().filter(Boolean).length"),
        "true 0");

    // Each report is a full state, not a change to the one before: what a step leaves out is back
    // at rest in what the page sees.
    struct Step {
        ReportFields report;
        const char* seen;
    };
    // The values part lists only buttons whose value does not follow from pressed. A left trigger
    // at 300 gives 300/1023 = 0.293 without being pressed, at 600 it gives 0.587 and is pressed,
    // and at 1023 the value is exactly 1 and drops out of the list. Vertical axes change sign, so
    // 16384 reads -0.500 and -32768 reads 1.000. The last step holds Left and Right together, and
    // both stay pressed under Opposites::both.
    const Step steps[] = {
        {{}, "0 | true | standard | pressed  | values  | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 300},
            "0 | true | standard | pressed 0 | values 6=0.293 | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 600, .leftX = 32767, .leftY = 16384},
            "0 | true | standard | pressed 0,6 | values 6=0.587 | axes 1.000,-0.500,0.000,0.000"},
        {{.byte5 = 0x0C, .rightTrigger = 1023, .rightY = -32768},
            "0 | true | standard | pressed 7,14,15 | values  | axes 0.000,0.000,0.000,1.000"},
    };
    // Below any real timestamp, so the first state passes even at 0. After that each state must be
    // strictly later than the one before.
    double lastTimestamp = -1;
    for (const Step& step : steps) {
        send(step.report);
        EXPECT_EQ(evaluate(snapshot), step.seen);
        const double timestamp = std::stod(evaluate("String(navigator.getGamepads()[0].timestamp)"));
        EXPECT_GT(timestamp, lastTimestamp);
        lastTimestamp = timestamp;
    }
    // Assignments to the pad's id and to a button's pressed must leave both as they were: button 7
    // is still down from the last step's full right trigger. The pad and its buttons must also
    // pass instanceof against the engine's own interfaces.
    EXPECT_EQ(
        evaluate("var p = navigator.getGamepads()[0]; p.id = 'x'; p.buttons[7].pressed = false;"
                 "[p.id, p.buttons[7].pressed, p instanceof Gamepad, p.buttons[0] instanceof GamepadButton,"
                 " p.buttons.length, p.axes.length].join(' ')"),
        "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004) true true true 17 4");

    evaluate(GamepadScript::update(std::nullopt));
    // The list is empty once the stick is gone; it does not keep a null in the pad's place.
    EXPECT_EQ(evaluate(snapshot), "none");
    // Four states make a single connected event. The pad in the disconnected event has no button
    // pressed, although the last state held 7, 14 and 15.
    EXPECT_EQ(evaluate("__events.join('|')"),
        "connected 8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004) true|disconnected false 0");
}

// States are evaluated in the top document here, so they get as far as the frames its script can
// reach, and a frame of another origin is not one of them.
TEST_F(GamepadPage, SameOriginFramesSeeThePadAndCrossOriginFramesNone)
{
    server.page("/frame", "<!doctype html><p>frame</p>");
    // The cross-origin frame answers for itself: how many pads it sees, and whether its function is the
    // engine's own.
    server.page("/cross",
        "<!doctype html><script>addEventListener('message', function () {"
        " parent.postMessage(navigator.getGamepads().filter(Boolean).length + ' '"
        " + (navigator.getGamepads.toString().indexOf('[native code]') >= 0), '*'); });</script>");
    // An origin is scheme, host and port together, so the same server under another host name
    // counts as a different origin.
    const std::string crossOrigin = "http://localhost:" + std::to_string(server.port()) + "/cross";
    server.page("/",
        "<!doctype html><script>window.__answer = '';"
        "addEventListener('message', function (e) { __answer = e.data; });</script>"
        "<iframe id=same src=\"/frame\"></iframe><iframe id=other src=\""
            + crossOrigin + "\"></iframe><iframe id=late></iframe>");
    load(server.url("/"));
    send({.byte4 = 0x20});
    EXPECT_EQ(evaluate("String(document.getElementById('same').contentWindow.navigator.getGamepads()[0]"
                       ".buttons[1].pressed)"),
        "true");
    // A frame that starts after the pad arrived sees it as well.
    evaluate("document.getElementById('late').src = '/frame'");
    EXPECT_EQ(
        waitFor("String(document.getElementById('late').contentWindow.navigator.getGamepads().length)", "1"),
        "1");
    // The top document cannot read this frame's navigator, so it asks by message. The answer comes
    // in a later task, hence the wait.
    evaluate("document.getElementById('other').contentWindow.postMessage('ask', '*')");
    EXPECT_EQ(waitFor("__answer", "0 true"), "0 true");
}

// Needs no web view, as these functions only build strings. Held buttons are named in order of
// their bits, so bits 0, 6 and 14 give "A LT Left".
TEST(GamepadScript, ThePanelsHeldLineNamesTheButtons)
{
    GamepadState state;
    EXPECT_EQ(GamepadScript::heldButtons(state), "(none)");
    state.pressed = (1u << 0) | (1u << 6) | (1u << 14);
    EXPECT_EQ(GamepadScript::heldButtons(state), "A LT Left");
    EXPECT_EQ(GamepadScript::gamepadID(0x2005), "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2005)");
    EXPECT_NE(GamepadScript::update(std::nullopt).find("__kelvoraGamepad.update(null);"), std::string::npos);
}

namespace {

// Each control of the stick alone, as a report has it, and the standard button it is (Sync has none).
struct Control {
    const char* name;
    ReportFields report;
    // An index into the standard button list, or -1 for a control that must light nothing.
    int button;
};
// In order of button index, with the control that has no button last. Triggers are at 1023, their
// full travel, because the page test accepts only a value of exactly 1.
const Control controls[] = {
    {"A", {.byte4 = 0x10}, 0},
    {"B", {.byte4 = 0x20}, 1},
    {"X", {.byte4 = 0x40}, 2},
    {"Y", {.byte4 = 0x80}, 3},
    {"LB", {.byte5 = 0x10}, 4},
    {"RB", {.byte5 = 0x20}, 5},
    {"LT", {.leftTrigger = 1023}, 6},
    {"RT", {.rightTrigger = 1023}, 7},
    {"View", {.byte4 = 0x08}, 8},
    {"Menu", {.byte4 = 0x04}, 9},
    {"LS", {.byte5 = 0x40}, 10},
    {"RS", {.byte5 = 0x80}, 11},
    {"Up", {.byte5 = 0x01}, 12},
    {"Down", {.byte5 = 0x02}, 13},
    {"Left", {.byte5 = 0x04}, 14},
    {"Right", {.byte5 = 0x08}, 15},
    {"Sync", {.byte4 = 0x01}, -1},
};

// Must match the text the page's query builds, character for character: "pressed 0 | lit 0" for A,
// and both lists empty for Sync.
std::string expectedButtons(const Control& control)
{
    const std::string button = control.button < 0 ? "" : std::to_string(control.button);
    return "pressed " + button + " | lit " + button;
}

} // namespace

TEST(StickGamepad, EachControlAloneIsItsOwnStandardButton)
{
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        // With one control held there is no opposite to resolve, so the result must be the same
        // under every rule.
        for (Opposites rule : {Opposites::both, Opposites::neutral, Opposites::last}) {
            StickGamepad pad;
            const GamepadState state = pad.update(*InputReport::decode(reportBytes(control.report)), rule);
            // The whole mask is compared, so an extra button fails too. The negative index is
            // handled apart because shifting by it would be undefined.
            EXPECT_EQ(state.pressed, control.button < 0 ? 0u : 1u << control.button);
            std::string lit;
            // Values are checked separately from the mask, which catches a button that has a value
            // without being pressed.
            for (std::size_t button = 0; button < GamepadState::buttonCount; ++button)
                if (state.value(button) > 0) lit += (lit.empty() ? "" : ",") + std::to_string(button);
            EXPECT_EQ(lit, control.button < 0 ? "" : std::to_string(control.button));
        }
    }
}

// The page sees each control pressed alone as exactly its own standard button, pressed with value 1,
// and no other button pressed or touched.
TEST_P(GamepadRoads, EachControlAloneLightsOnlyItsOwnButton)
{
    server.page("/", "<!doctype html><p>pad</p>");
    open(server.url("/"));
    // A lit button whose value is not exactly 1 is written with that value, such as "6=0.5", which
    // cannot match the expected text.
    const char* seen = R"((function () {
  var p = navigator.getGamepads()[0], pressed = [], lit = [];
  p.buttons.forEach(function (b, i) {
    if (b.pressed) pressed.push(i);
    if (b.value > 0 || b.touched) lit.push(i + (b.value === 1 ? '' : '=' + b.value));
  });
  return 'pressed ' + pressed.join(',') + ' | lit ' + lit.join(',');
})())";
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        // A new converter for each control, while the page keeps the same pad throughout. A button
        // left lit by the control before would show: B after A must read "pressed 1", not "pressed
        // 0,1". Sync, coming last, must clear Right.
        StickGamepad pad;
        GamepadState state = pad.update(*InputReport::decode(reportBytes(control.report)), Opposites::both);
        state.productID = 0x2004;
        delegate->gamepad(state);
        EXPECT_EQ(waitFor(seen, expectedButtons(control)), expectedButtons(control));
    }
    expectNothingEvaluatedOnTheChannelsRoad();
}

// Inside a gamepaddisconnected handler navigator.getGamepads() no longer lists the pad, in the top
// document and in its frames (on the channel's road in a frame of another origin too).
TEST_P(GamepadRoads, InAGamepaddisconnectedHandlerThePadIsNoLongerListed)
{
    // One page for the top document and its frames. The top document notes its own line directly;
    // a frame posts its line to its parent, with '*' as the target because the parent may be of
    // another origin.
    const auto document = [](const std::string& where, const std::string& body) {
        return "<!doctype html><script>var gone = [];"
               "addEventListener('message', function (e) { gone.push(e.data); });"
               "addEventListener('gamepaddisconnected', function (e) {"
               " var line = '"
            + where
            + " ' + e.gamepad.connected + ' ' + navigator.getGamepads().filter(Boolean).length;"
              " if (window.top === window) gone.push(line); else parent.postMessage(line, '*'); });"
              "</script>"
            + body;
    };
    TestPageServer otherOrigin;
    ASSERT_TRUE(otherOrigin.listening());
    otherOrigin.page("/other", document("other", ""));
    server.page("/frame", document("frame", ""));
    // Script evaluation cannot enter a frame of another origin, so that frame is added, and its
    // line expected, only on the channel's road.
    const bool channel = GetParam() == Road::channel;
    server.page("/",
        document("top",
            "<iframe src=\"/frame\"></iframe>"
                + (channel ? "<iframe allow=\"gamepad\" src=\"" + otherOrigin.url("/other") + "\"></iframe>"
                           : std::string())));
    open(server.url("/"));
    ASSERT_EQ(waitFor("String(frames.length)", channel ? "2" : "1"), channel ? "2" : "1");
    // The pad has to arrive before it can go. Both states are sent without a wait between them, so
    // they also have to reach the page in order.
    delegate->gamepad(claimed(1u << 0));
    delegate->gamepad(std::nullopt);
    const std::string expected
        = channel ? "frame false 0|other false 0|top false 0" : "frame false 0|top false 0";
    // Lines from frames come by message and may fall in any order around the top document's own,
    // so a sorted copy is compared. Each ends in "false 0": the event's pad is no longer connected
    // and the list holds none.
    EXPECT_EQ(waitFor("gone.slice().sort().join('|')", expected), expected);
    expectNothingEvaluatedOnTheChannelsRoad();
}

TEST_P(WebPage, GamepadStatesGiveThePageTheSameViewOnBothRoads)
{
    // The WebPage fixture is used directly here, so the test adds the script before loading and
    // marks the page ready itself, which GamepadRoads does in its SetUp.
    addGamepadScript(view());
    server.page("/",
        "<!doctype html><script>window.__seen = [];"
        "addEventListener('gamepadconnected', function () { __seen.push('connected'); });"
        "addEventListener('gamepaddisconnected', function () { __seen.push('disconnected'); });"
        "</script><p>pad</p>");
    open(server.url("/"));
    delegate->markReady();
    corvane::StickGamepad pad;
    auto state = [&](const corvane::testing::ReportFields& fields) {
        corvane::GamepadState next = pad.update(
            *corvane::InputReport::decode(corvane::testing::reportBytes(fields)), corvane::Opposites::both);
        next.productID = 0x2005;
        return next;
    };
    // A state at rest already makes the pad arrive. The second state follows at once and must
    // update that pad without a second connected event.
    delegate->gamepad(state({}));
    // The page should read 700/1023 = 0.6843 for the right trigger, which also counts as pressed,
    // -0.5000 for the left stick's x, and -1.0000 for the right stick's y, whose sign is turned.
    delegate->gamepad(state({.byte4 = 0x10, .rightTrigger = 700, .leftX = -16384, .rightY = 32767}));
    const char* query
        = "var p = navigator.getGamepads()[0]; [p.id, p.buttons[0].pressed, p.buttons[7].pressed,"
          " p.buttons[7].value.toFixed(4), p.axes.map(function (a) { return a.toFixed(4); }).join(','),"
          " __seen.join(',')].join(' | ')";
    EXPECT_EQ(waitFor(query,
                  "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2005) | true | true | 0.6843 | "
                  "-0.5000,0.0000,0.0000,-1.0000 | connected"),
        "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2005) | true | true | 0.6843 | "
        "-0.5000,0.0000,0.0000,-1.0000 | "
        "connected");
    delegate->gamepad(std::nullopt);
    EXPECT_EQ(waitFor("navigator.getGamepads().length + ' ' + __seen.join(',')", "0 connected,disconnected"),
        "0 connected,disconnected");
    expectNothingEvaluatedOnTheChannelsRoad();
}

// Runs each GamepadRoads test once per road, including those that other sources linked into the
// same program define for this suite. A second instantiation with the same prefix would repeat the
// test names.
INSTANTIATE_TEST_SUITE_P(Roads, GamepadRoads, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        // The name becomes part of the test's own, where only letters, digits and underscores are
        // allowed, and it must differ for each road.
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });
