// How long a press stays down in a real web view, through the channel: under min-hold=frame a game
// that reads its keys once per animation frame sees every press of a burst of very short ones, in
// order; under off a release may come in the frame of its press; and a page whose frames do not run
// still gets each release after the bound.
#include "KeyPage.h"

#include <KelvoraPageExtension/ChannelMessage.h>
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>

#include <string>
#include <vector>

using corvane::ArcadeKey;
using kelvora::testing::KeyPage;
using kelvora::testing::Road;

namespace {

// A game that reads its keys once a frame, as Phaser's JustDown or any requestAnimationFrame poll
// does: a press it never finds down in a frame is one it never sees. Each event is logged with the
// frame it came in.
const char* const pollingGame = R"(<!doctype html><html><body><p>game</p><script>
var frame = 0, down = {}, wasDown = {}, events = [], pressOf = {};
addEventListener('keydown', function (e) {
  down[e.code] = true;
  pressOf[e.code] = events.length;
  events.push({ what: 'down ' + e.code, frame: frame, at: performance.now() });
});
addEventListener('keyup', function (e) {
  down[e.code] = false;
  events.push({ what: 'up ' + e.code, frame: frame, at: performance.now() });
});
function poll() {
  frame++;
  for (var code in down) {
    if (down[code] && !wasDown[code]) events[pressOf[code]].seen = true;
    wasDown[code] = down[code];
  }
  requestAnimationFrame(poll);
}
requestAnimationFrame(poll);
// The presses whose release came in the frame of their press, the presses a frame found down and those
// none did; a press held as long as the bound (a frame that took longer on a loaded machine) is left
// out when asked for.
function presses(which, heldLessThan) {
  var found = [];
  events.forEach(function (e, i) {
    var up = events[i + 1];
    if (!e.what.startsWith('down') || !up) return;
    if (heldLessThan !== undefined && up.at - e.at >= heldLessThan) return;
    if (which === 'sameFrame' ? up.frame === e.frame : which === 'seen' ? e.seen : !e.seen)
      found.push(e.what.slice(5));
  });
  return found.join('|');
}
</script></body></html>)";

class MinHoldPage : public KeyPage { };

const ArcadeKey burst[] = {ArcadeKey::z, ArcadeKey::x, ArcadeKey::c, ArcadeKey::one, ArcadeKey::two,
    ArcadeKey::h, ArcadeKey::a, ArcadeKey::b};

} // namespace

TEST_P(MinHoldPage, UnderFrameAGameThatPollsEachFrameSeesEveryPressOfABurst)
{
    server.page("/", pollingGame);
    struct Case {
        corvane::MinHold hold;
        bool everyPressSeen;
    };
    for (const Case& c : {Case {corvane::MinHold::frame, true}, Case {corvane::MinHold::off, false}}) {
        SCOPED_TRACE(std::string(corvane::minHoldName(c.hold)));
        open(server.url("/"));
        delivery->setMinHold(c.hold);
        // The game at play: its frames run (a page just loaded may not draw for a while).
        ASSERT_EQ(waitFor("String(frame > 20)", "true"), "true");
        std::vector<std::pair<ArcadeKey, bool>> events;
        std::string sent;
        const int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            for (ArcadeKey key : burst) {
                events.push_back({key, true}); // a press and its release back to back
                events.push_back({key, false});
            }
        }
        for (const auto& [key, down] : events) {
            const std::string code(kelvora::DOMKey::code(key));
            sent += std::string(sent.empty() ? "" : "|") + (down ? "down " : "up ") + code;
        }
        stick(events);
        const std::string all = std::to_string(events.size());
        ASSERT_EQ(waitFor("String(events.length)", all), all);
        // Every event arrived, in the order sent.
        EXPECT_EQ(evaluate("events.map(function (e) { return e.what; }).join('|')"), sent);
        if (c.everyPressSeen) {
            // Each release waited for a frame after its press, or for the bound when a frame took
            // longer than that.
            const std::string heldShort = std::to_string(kelvora::channel::minHoldBoundMilliseconds - 5);
            EXPECT_EQ(evaluate("presses('unseen', " + heldShort + ")"), "");
            EXPECT_EQ(evaluate("presses('sameFrame', " + heldShort + ")"), "");
            // Frames, not the bound, ended most waits.
            EXPECT_NE(evaluate("presses('seen', " + heldShort + ")"), "");
        } else {
            EXPECT_NE(evaluate("presses('sameFrame')"), "")
                << "a release that came in the frame of its press";
        }
    }
}

// The same for a game that polls the pad each frame: every button of a burst of very short presses is
// seen down in a frame, in order.
TEST_P(MinHoldPage, UnderFrameAGameThatPollsThePadEachFrameSeesEveryButtonPress)
{
    kelvora::testing::addGamepadScript(view());
    std::string game = R"(<!doctype html><html><body><p>pad game</p><script>
var frame = 0, wasDown = [], seen = [], last = 0, longFrames = 0;
function poll(time) {
  frame++;
  if (last && time - last >= LONG) longFrames++;
  last = time;
  var pad = navigator.getGamepads()[0];
  if (pad) pad.buttons.forEach(function (b, i) { if (b.pressed && !wasDown[i]) seen.push(i); wasDown[i] = b.pressed; });
  requestAnimationFrame(poll);
}
requestAnimationFrame(poll);
</script></body></html>)";
    // A frame that takes as long as the bound, or nearly.
    game.replace(game.find("LONG"), 4, std::to_string(kelvora::channel::minHoldBoundMilliseconds - 5));
    server.page("/", game);
    open(server.url("/"));
    delegate->markReady();
    corvane::GamepadState state;
    state.productID = 0x2004;
    delegate->gamepad(state);
    ASSERT_EQ(waitFor("String(frame > 20 && navigator.getGamepads().length)", "1"), "1");
    std::string pressed;
    for (int button = 0; button < 8; ++button) {
        state.pressed = 1u << button; // pressed, and released in the next state, back to back
        delegate->gamepad(state);
        state.pressed = 0;
        delegate->gamepad(state);
        pressed += (pressed.empty() ? "" : ",") + std::to_string(button);
    }
    const std::string seen = waitFor("String(seen)", pressed);
    if (seen != pressed) {
        // On a loaded machine a frame can take longer than the bound, and a release that waited for
        // it goes without it: a press may be missed then, and only then, the others in order.
        EXPECT_NE(evaluate("String(longFrames)"), "0") << seen;
        std::size_t at = 0;
        for (const char button : seen)
            if (button != ',') at = pressed.find(button, at);
        EXPECT_NE(at, std::string::npos) << seen << " is not in the order of " << pressed;
    }
}

// A page whose frames do not run (here the window is hidden: the engine stops drawing it) gets each
// release once the bound has passed: after about 100 ms, not never.
TEST_P(MinHoldPage, APageWhoseFramesDoNotRunGetsTheReleaseAfterTheBound)
{
    server.page("/", pollingGame);
    open(server.url("/"));
    gtk_widget_set_visible(GTK_WIDGET(window()), FALSE);
    // Its frames have stopped.
    std::string frames;
    ASSERT_TRUE(runUntil([&] {
        const std::string before = evaluate("String(frame)");
        runFor(std::chrono::milliseconds(300));
        frames = evaluate("String(frame)");
        return frames == before;
    }));
    tap(ArcadeKey::z);
    ASSERT_EQ(waitFor("String(events.length)", "2"), "2");
    EXPECT_EQ(evaluate("events.map(function (e) { return e.what; }).join('|')"), "down KeyZ|up KeyZ");
    EXPECT_EQ(evaluate("String(frame)"), frames) << "no frame ran meanwhile";
    const double held = std::stod(evaluate("String(events[1].at - events[0].at)"));
    const double bound = kelvora::channel::minHoldBoundMilliseconds;
    // Loose on both sides: a timer never fires early, but a busy machine may run it late.
    EXPECT_GE(held, bound - 10);
    EXPECT_LT(held, bound + 900);
}

INSTANTIATE_TEST_SUITE_P(Roads, MinHoldPage, ::testing::Values(Road::channel),
    [](const ::testing::TestParamInfo<Road>&) { return std::string("Channel"); });
