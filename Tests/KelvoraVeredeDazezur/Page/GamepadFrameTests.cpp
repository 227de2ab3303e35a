// The stick's gamepad in frames that start at any moment, on both roads, and what a page that does not
// keep up gets.
#include "GamepadRoads.h"

#include <KelvoraVeredeDazezur/Page/PageDelivery.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kelvora;
using corvane::GamepadState;
using kelvora::testing::gameFrame;
using kelvora::testing::GamepadRoads;
using kelvora::testing::portal;
using kelvora::testing::Road;
using kelvora::testing::TestPageServer;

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
