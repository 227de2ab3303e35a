// The stick as the page's gamepad, in a real web view: what navigator.getGamepads() gives after each
// state and for each control, the connected and disconnected events, which frames see the pad and
// from when, and what a page that does not keep up gets.
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <support/ReportBytes.h>

#include "RoadFixture.h"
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

namespace {

// The gamepad's script at the start of every document, as the application's window has it.
void addGamepadScript(WebKitWebView* view)
{
    WebKitUserScript* script = webkit_user_script_new(GamepadScript::documentStart().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

class GamepadPage : public kelvora::testing::WebViewFixture {
protected:
    void SetUp() override
    {
        WebViewFixture::SetUp();
        addGamepadScript(view());
        ASSERT_TRUE(server.listening());
    }

    void send(const ReportFields& fields, Opposites rule = Opposites::both)
    {
        GamepadState state = pad.update(*InputReport::decode(reportBytes(fields)), rule);
        state.productID = 0x2004;
        evaluate(GamepadScript::update(state));
    }

    kelvora::testing::TestPageServer server;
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

    struct Step {
        ReportFields report;
        const char* seen;
    };
    const Step steps[] = {
        {{}, "0 | true | standard | pressed  | values  | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 300},
            "0 | true | standard | pressed 0 | values 6=0.293 | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 600, .leftX = 32767, .leftY = 16384},
            "0 | true | standard | pressed 0,6 | values 6=0.587 | axes 1.000,-0.500,0.000,0.000"},
        {{.byte5 = 0x0C, .rightTrigger = 1023, .rightY = -32768},
            "0 | true | standard | pressed 7,14,15 | values  | axes 0.000,0.000,0.000,1.000"},
    };
    double lastTimestamp = -1;
    for (const Step& step : steps) {
        send(step.report);
        EXPECT_EQ(evaluate(snapshot), step.seen);
        const double timestamp = std::stod(evaluate("String(navigator.getGamepads()[0].timestamp)"));
        EXPECT_GT(timestamp, lastTimestamp);
        lastTimestamp = timestamp;
    }
    EXPECT_EQ(
        evaluate("var p = navigator.getGamepads()[0]; p.id = 'x'; p.buttons[7].pressed = false;"
                 "[p.id, p.buttons[7].pressed, p instanceof Gamepad, p.buttons[0] instanceof GamepadButton,"
                 " p.buttons.length, p.axes.length].join(' ')"),
        "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004) true true true 17 4");

    evaluate(GamepadScript::update(std::nullopt));
    EXPECT_EQ(evaluate(snapshot), "none");
    EXPECT_EQ(evaluate("__events.join('|')"),
        "connected 8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004) true|disconnected false 0");
}

TEST_F(GamepadPage, SameOriginFramesSeeThePadAndCrossOriginFramesNone)
{
    server.page("/frame", "<!doctype html><p>frame</p>");
    // The cross-origin frame answers for itself: how many pads it sees, and whether its function is the
    // engine's own.
    server.page("/cross",
        "<!doctype html><script>addEventListener('message', function () {"
        " parent.postMessage(navigator.getGamepads().filter(Boolean).length + ' '"
        " + (navigator.getGamepads.toString().indexOf('[native code]') >= 0), '*'); });</script>");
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
    evaluate("document.getElementById('other').contentWindow.postMessage('ask', '*')");
    EXPECT_EQ(waitFor("__answer", "0 true"), "0 true");
}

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

using kelvora::testing::Road;
using kelvora::testing::TestPageServer;

// Both roads, with the gamepad's script in every document and the page ready for what the stick sends.
class GamepadRoads : public kelvora::testing::WebPage {
protected:
    void SetUp() override
    {
        WebPage::SetUp();
        if (HasFatalFailure()) return;
        addGamepadScript(view());
        delegate->markReady();
    }

    // The stick claimed, with these standard buttons pressed (and the left stick's raw x).
    static GamepadState claimed(std::uint32_t pressed, std::int16_t leftX = 0)
    {
        GamepadState state;
        state.productID = 0x2004;
        state.pressed = pressed;
        state.axes[0] = leftX;
        return state;
    }
};

// A game in a frame that takes navigator.getGamepads once, as it starts, as many games' shims do (as
// an own property of navigator). Asked with a message, it answers what it sees; it says when it has
// started, and reloads itself when asked.
const char* const gameFrame = R"(<!doctype html><script>
navigator.getGamepads = navigator.getGamepads || navigator.webkitGetGamepads;
parent.postMessage({ started: true }, '*');
addEventListener('message', function (e) {
  if (e.data === 'reload') { location.reload(); return; }
  var answer;
  try {
    var p = navigator.getGamepads()[0], pressed = [];
    if (p) p.buttons.forEach(function (b, i) { if (b.pressed) pressed.push(i); });
    answer = p ? 'pressed ' + pressed.join(',') + (p instanceof Gamepad ? '' : ' (not a Gamepad of its own)') : 'none';
  } catch (error) { answer = error.name; }
  parent.postMessage({ answer: answer }, '*');
});
</script><p>game</p>)";

// The portal around it: the game's frame, and what it says.
const char* const portal = R"(<!doctype html><script>
var started = 0, answer = '';
addEventListener('message', function (e) { if (e.data.started) started++; else answer = e.data.answer; });
function game() { return document.getElementById('game'); }
function make(src, allow) {
  if (game()) game().remove();
  var frame = document.createElement('iframe');
  frame.id = 'game';
  if (allow) frame.setAttribute('allow', allow);
  frame.src = src;
  document.body.appendChild(frame);
}
function ask() { answer = ''; game().contentWindow.postMessage('ask', '*'); }
</script><body></body>)";

} // namespace

// A frame that starts while the stick is unplugged, or claimed, has the stick's gamepad from its
// start, whatever its origin: a game that takes navigator.getGamepads as it starts reads the pad, at
// once if the stick is claimed, else from the plug on, with each state that follows. A frame whose
// embedder withholds the gamepad keeps the engine's own.
TEST_P(GamepadRoads, AFrameThatStartsAtAnyMomentHasThePadWhileTheStickIsClaimed)
{
    TestPageServer otherOrigin;
    ASSERT_TRUE(otherOrigin.listening());
    server.page("/", portal);
    server.page("/game", gameFrame);
    otherOrigin.page("/game", gameFrame);
    enum class Stick { neverClaimed, unplugged, claimed }; // as the frame starts
    struct Case {
        const char* what;
        bool crossOrigin;
        Stick stick;
        bool reloaded; // else made anew
        const char* allow;
        const char* seenAtOnce; // before the next state
    };
    const Case cases[] = {
        {"made before the first claim", false, Stick::neverClaimed, false, "", "none"},
        {"reloaded before the first claim", false, Stick::neverClaimed, true, "", "none"},
        {"made while unplugged", false, Stick::unplugged, false, "", "none"},
        {"reloaded while unplugged", false, Stick::unplugged, true, "", "none"},
        {"made while claimed", false, Stick::claimed, false, "", "pressed 1"},
        {"reloaded while claimed", false, Stick::claimed, true, "", "pressed 1"},
        {"withheld, made while claimed", false, Stick::claimed, false, "gamepad 'none'", "SecurityError"},
        {"another origin's, made before the first claim", true, Stick::neverClaimed, false, "gamepad",
            "none"},
        {"another origin's, made while unplugged", true, Stick::unplugged, false, "gamepad", "none"},
        {"another origin's, reloaded while unplugged", true, Stick::unplugged, true, "gamepad", "none"},
        {"another origin's, made while claimed", true, Stick::claimed, false, "gamepad", "pressed 1"},
        {"another origin's, reloaded while claimed", true, Stick::claimed, true, "gamepad", "pressed 1"},
        {"another origin's, withheld, made while claimed", true, Stick::claimed, false, "gamepad 'none'",
            "SecurityError"},
    };
    // Asks the game until it answers as expected (a state may still be on its way); its last answer.
    const auto ask = [&](const std::string& expected) {
        std::string answer;
        int unanswered = 0;
        evaluate("ask()");
        runUntil([&] {
            answer = evaluate("answer");
            if (answer == expected) return true;
            if (!answer.empty() || ++unanswered % 100 == 0) evaluate("ask()");
            return false;
        });
        return answer;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.crossOrigin && GetParam() == Road::evaluation) continue; // a script cannot reach it
        open(server.url("/"));
        const std::string game = (c.crossOrigin ? otherOrigin : server).url("/game");
        evaluate("make('" + game + "', \"" + c.allow + "\")");
        ASSERT_EQ(waitFor("String(started)", "1"), "1");
        if (c.stick != Stick::neverClaimed) {
            delegate->gamepad(claimed(1u << 1)); // B
            ASSERT_EQ(waitFor("String(navigator.getGamepads().length)", "1"), "1");
        }
        if (c.stick == Stick::unplugged) {
            delegate->gamepad(std::nullopt);
            ASSERT_EQ(waitFor("String(navigator.getGamepads().length)", "0"), "0");
        }
        if (c.reloaded)
            evaluate("game().contentWindow.postMessage('reload', '*')");
        else
            evaluate("make('" + game + "', \"" + c.allow + "\")");
        ASSERT_EQ(waitFor("String(started)", "2"), "2");
        EXPECT_EQ(ask(c.seenAtOnce), c.seenAtOnce);
        // The states that follow, a plug's first among them; a frame that withholds the pad sees none.
        const bool withheld = std::string(c.allow).find("'none'") != std::string::npos;
        for (const auto& [pressed, seen] :
            {std::pair {1u << 2, "pressed 2"}, std::pair {1u << 3, "pressed 3"}}) {
            delegate->gamepad(claimed(pressed));
            const std::string expected = withheld ? "SecurityError" : seen;
            EXPECT_EQ(ask(expected), expected);
        }
        delegate->gamepad(std::nullopt);
    }
    expectNothingEvaluatedOnTheChannelsRoad();
}

// Every gamepad state the channel carries is acknowledged, as key events and the panel's updates are:
// with nothing else on it (the panel hidden), far more states than may be in flight at once still
// bring the page the newest.
TEST_P(GamepadRoads, EveryStateTheChannelCarriesIsAcknowledged)
{
    if (GetParam() == Road::evaluation) GTEST_SKIP() << "only the channel's road has states in flight";
    server.page("/", "<!doctype html><p>pad</p>");
    open(server.url("/"));
    ASSERT_FALSE(delegate->panelVisible());
    const int states = 4 * static_cast<int>(PageDelivery::maxInFlight);
    for (int sent = 1; sent <= states; ++sent)
        delegate->gamepad(claimed(0, static_cast<std::int16_t>(sent)));
    const std::string newest = std::to_string(states);
    EXPECT_EQ(waitFor("String(Math.round(navigator.getGamepads()[0].axes[0] * 32767))", newest), newest);
    expectNothingEvaluatedOnTheChannelsRoad();
}

// A page whose main thread is busy for a while does not take what the stick sends: meanwhile the
// states that wait stay within the delivery's bound, and once the page is back the last state it
// gets is the newest (a key pressed after them reads it).
TEST_P(GamepadRoads, AfterAFreezeThePageHasTheNewestStateAndWhatWaitedStayedBounded)
{
    std::shared_ptr<PageDelivery> carrier = delivery;
    if (!carrier) {
        // The application's delivery without a channel, as without the extension: all by evaluation.
        carrier = std::make_shared<PageDelivery>(page, mainQueue, mainQueue, kelvora::testing::glibLater());
        delegate->setPage(carrier);
    }
    server.page("/", R"(<!doctype html><script>
var frozen = 0, atKey = [];
addEventListener('gamepadconnected', function () {
  var end = performance.now() + 1500;
  while (performance.now() < end) {}
  frozen++;
});
addEventListener('keydown', function () {
  var p = navigator.getGamepads()[0];
  atKey.push(p ? Math.round(p.axes[0] * 32767) : 'none');
});
</script><p>busy</p>)");
    open(server.url("/"));
    delegate->gamepad(claimed(0, 1)); // the pad arrives, and the page is busy
    const int states = 3 * static_cast<int>(PageDelivery::maxWaiting);
    std::size_t most = 0;
    for (int sent = 2; sent <= states; ++sent) {
        delegate->gamepad(claimed(0, static_cast<std::int16_t>(sent)));
        most = std::max(most, carrier->waiting());
    }
    ASSERT_TRUE(runUntil([&] {
        most = std::max(most, carrier->waiting());
        return carrier->waiting() == 0;
    }));
    EXPECT_LE(most, PageDelivery::maxWaiting);
    delegate->dispatch(corvane::ArcadeKey::x, true);
    delegate->dispatch(corvane::ArcadeKey::x, false);
    const std::string newest = std::to_string(states) + " after 1 freeze";
    EXPECT_EQ(waitFor("atKey.join(',') + ' after ' + frozen + ' freeze'", newest), newest);
}

namespace {

// Each control of the stick alone, as a report has it, and the standard button it is (Sync has none).
struct Control {
    const char* name;
    ReportFields report;
    int button;
};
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
        for (Opposites rule : {Opposites::both, Opposites::neutral, Opposites::last}) {
            StickGamepad pad;
            const GamepadState state = pad.update(*InputReport::decode(reportBytes(control.report)), rule);
            EXPECT_EQ(state.pressed, control.button < 0 ? 0u : 1u << control.button);
            std::string lit;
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
    const bool channel = GetParam() == Road::channel;
    server.page("/",
        document("top",
            "<iframe src=\"/frame\"></iframe>"
                + (channel ? "<iframe allow=\"gamepad\" src=\"" + otherOrigin.url("/other") + "\"></iframe>"
                           : std::string())));
    open(server.url("/"));
    ASSERT_EQ(waitFor("String(frames.length)", channel ? "2" : "1"), channel ? "2" : "1");
    delegate->gamepad(claimed(1u << 0));
    delegate->gamepad(std::nullopt);
    const std::string expected
        = channel ? "frame false 0|other false 0|top false 0" : "frame false 0|top false 0";
    EXPECT_EQ(waitFor("gone.slice().sort().join('|')", expected), expected);
    expectNothingEvaluatedOnTheChannelsRoad();
}

INSTANTIATE_TEST_SUITE_P(Roads, GamepadRoads, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });
