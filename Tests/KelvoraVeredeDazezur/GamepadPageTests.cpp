// The stick as the page's gamepad, in a real web view: what navigator.getGamepads() gives after each
// state, the connected and disconnected events, and which frames see the pad.
#include <KelvoraVeredeDazezur/GamepadScript.h>

#include <support/ReportBytes.h>

#include "WebViewFixture.h"
#include <support/TestPageServer.h>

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

// Sends made-up stick reports the whole way to a page and reads back what its scripts see. The
// fixture adds the gamepad script to the view before any page is loaded; send then decodes a
// report, updates the pad's state and evaluates the resulting script in the current page. A test
// therefore registers its pages with the local server and loads one before it sends. The last test
// needs no page and checks the script's texts alone.
class GamepadPage : public kelvora::testing::WebViewFixture {
protected:
    void SetUp() override
    {
        WebViewFixture::SetUp();
        // Injection into all frames is what gives child frames the pad, and document start puts
        // the script ahead of the page's own scripts.
        WebKitUserScript* script = webkit_user_script_new(GamepadScript::documentStart().c_str(),
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
            nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), script);
        // The content manager holds its own reference, so the one from webkit_user_script_new is
        // given up here.
        webkit_user_script_unref(script);
        // A fatal failure in SetUp keeps the test body from running, where loads would fail for a
        // less obvious reason.
        ASSERT_TRUE(server.listening());
    }

    // Takes the path of a real report: bytes, decoded report, state, script. The decoded result is
    // dereferenced unchecked, which relies on reportBytes building a report that decodes.
    void send(const ReportFields& fields, Opposites rule = Opposites::both)
    {
        GamepadState state = pad.update(*InputReport::decode(reportBytes(fields)), rule);
        // The page's pad is named after this number: 0x2004 becomes "Product: 2004" in its id.
        state.productID = 0x2004;
        evaluate(GamepadScript::update(state));
    }

    kelvora::testing::TestPageServer server;
    // One object for the whole test, so successive reports update the same pad.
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
    // The listeners are in the page's own script so that they stand before the first state
    // arrives. The disconnected entry records the event's connected flag and its number of pressed
    // buttons.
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
    // Triggers are scaled by 1023: 300 gives 0.293 and is not yet pressed, 600 gives 0.587 and is.
    // Vertical axes change sign, so leftY 16384 becomes -0.500 and rightY -32768 becomes 1.000. In
    // the last step 0x0C holds left and right, buttons 14 and 15, and both stay because send
    // passes Opposites::both by default.
    const Step steps[] = {
        {{}, "0 | true | standard | pressed  | values  | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 300},
            "0 | true | standard | pressed 0 | values 6=0.293 | axes 0.000,0.000,0.000,0.000"},
        {{.byte4 = 0x10, .leftTrigger = 600, .leftX = 32767, .leftY = 16384},
            "0 | true | standard | pressed 0,6 | values 6=0.587 | axes 1.000,-0.500,0.000,0.000"},
        {{.byte5 = 0x0C, .rightTrigger = 1023, .rightY = -32768},
            "0 | true | standard | pressed 7,14,15 | values  | axes 0.000,0.000,0.000,1.000"},
    };
    // Below any real timestamp, so the first comparison passes too.
    double lastTimestamp = -1;
    for (const Step& step : steps) {
        send(step.report);
        EXPECT_EQ(evaluate(snapshot), step.seen);
        const double timestamp = std::stod(evaluate("String(navigator.getGamepads()[0].timestamp)"));
        // Strictly greater: a page may compare timestamps to see whether the pad has changed since
        // its last poll.
        EXPECT_GT(timestamp, lastTimestamp);
        lastTimestamp = timestamp;
    }
    // The page tries to overwrite the id and a button, and both must keep their values. Button 7
    // is still pressed from the last step, so its "true" means the assignment had no effect.
    EXPECT_EQ(
        evaluate("var p = navigator.getGamepads()[0]; p.id = 'x'; p.buttons[7].pressed = false;"
                 "[p.id, p.buttons[7].pressed, p instanceof Gamepad, p.buttons[0] instanceof GamepadButton,"
                 " p.buttons.length, p.axes.length].join(' ')"),
        "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2004) true true true 17 4");

    evaluate(GamepadScript::update(std::nullopt));
    // With no pad the list itself is empty, as the snapshot says "none" only for length 0.
    EXPECT_EQ(evaluate(snapshot), "none");
    // Four states gave a single connected event. The disconnected one counts 0 pressed buttons
    // although 7, 14 and 15 were held in the last state.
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
    // The server and port are the same, but another host name is enough to make another origin.
    const std::string crossOrigin = "http://localhost:" + std::to_string(server.port()) + "/cross";
    server.page("/",
        "<!doctype html><script>window.__answer = '';"
        "addEventListener('message', function (e) { __answer = e.data; });</script>"
        "<iframe id=same src=\"/frame\"></iframe><iframe id=other src=\""
            + crossOrigin + "\"></iframe><iframe id=late></iframe>");
    load(server.url("/"));
    send({.byte4 = 0x20});
    // A page may reach into a frame of its own origin, so this one is read directly; 0x20 is
    // button 1.
    EXPECT_EQ(evaluate("String(document.getElementById('same').contentWindow.navigator.getGamepads()[0]"
                       ".buttons[1].pressed)"),
        "true");
    // A frame that starts after the pad arrived sees it as well.
    evaluate("document.getElementById('late').src = '/frame'");
    // The frame loads in its own time, hence the wait. No further state is sent, so the pad must
    // reach the new frame without one.
    EXPECT_EQ(
        waitFor("String(document.getElementById('late').contentWindow.navigator.getGamepads().length)", "1"),
        "1");
    // The parent cannot read the navigator of a cross-origin frame, so it asks by message. "0
    // true" means no pads and the engine's own function.
    evaluate("document.getElementById('other').contentWindow.postMessage('ask', '*')");
    EXPECT_EQ(waitFor("__answer", "0 true"), "0 true");
}

TEST(GamepadScript, ThePanelsHeldLineNamesTheButtons)
{
    GamepadState state;
    EXPECT_EQ(GamepadScript::heldButtons(state), "(none)");
    // Bits are the page's button indexes: 0 is A, 6 is LT and 14 is Left, named in that order.
    state.pressed = (1u << 0) | (1u << 6) | (1u << 14);
    EXPECT_EQ(GamepadScript::heldButtons(state), "A LT Left");
    EXPECT_EQ(GamepadScript::gamepadID(0x2005), "8BitDo Arcade Stick (Vendor: 2dc8 Product: 2005)");
    EXPECT_NE(GamepadScript::update(std::nullopt).find("__kelvoraGamepad.update(null);"), std::string::npos);
}
