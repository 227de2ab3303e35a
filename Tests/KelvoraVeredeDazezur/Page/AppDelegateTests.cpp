// The delegate's page rules on a recording page: the ready guard, hit counting and the panel's
// visibility rules.
#include "DelegateFixture.h"

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

using corvane::ArcadeKey;
using corvane::KeySet;
using corvane::ManualMainQueue;
using corvane::StickStatus;
using kelvora::AppDelegate;
using kelvora::PageScript;
using kelvora::PanelScript;
using kelvora::testing::Delegate;
using kelvora::testing::LogCapture;
using kelvora::testing::RecordingPage;
using kelvora::testing::searchingText;
using Scripts = std::vector<std::string>;
using Messages = std::vector<std::string>;

TEST_F(Delegate, EventsBeforeReadyAreLostAndNeverCounted)
{
    delegate->dispatch(ArcadeKey::space, true);
    delegate->togglePanel();
    delegate->panelReport(1, 0, 0, {ArcadeKey::space});
    delegate->panelStatus("CONNECTED \u2014 pad");
    EXPECT_TRUE(page->calls.empty());
    EXPECT_TRUE(delegate->panelHits().empty());

    delegate->markReady();
    // The release of the key pressed early reaches the page with no key-down before it.
    delegate->dispatch(ArcadeKey::space, false);
    ASSERT_EQ(page->calls.size(), 1u);
    EXPECT_EQ(page->calls[0].script, PageScript::keyEvent(ArcadeKey::space, false));
    EXPECT_TRUE(page->calls[0].withCompletion);
    EXPECT_TRUE(delegate->panelHits().empty());
    EXPECT_EQ(log.messages(), (Messages {"debug panel shown"}));
}

TEST_F(Delegate, HitsCountKeyDownsThatPassedTheGuardInKeyOrder)
{
    delegate->dispatch(ArcadeKey::z, true); // before ready: lost
    delegate->markReady();
    delegate->dispatch(ArcadeKey::space, true);
    delegate->dispatch(ArcadeKey::space, false);
    delegate->dispatch(ArcadeKey::z, true);
    delegate->dispatch(ArcadeKey::space, true);
    delegate->dispatch(ArcadeKey::z, false);
    EXPECT_FALSE(delegate->panelVisible()); // hits are kept and sent while the panel is hidden
    EXPECT_EQ(taken(),
        (Scripts {PageScript::keyEvent(ArcadeKey::space, true), hits({{"Space", 1}}),
            PageScript::keyEvent(ArcadeKey::space, false), PageScript::keyEvent(ArcadeKey::z, true),
            hits({{"Space", 1}, {"z", 1}}), PageScript::keyEvent(ArcadeKey::space, true),
            hits({{"Space", 2}, {"z", 1}}), PageScript::keyEvent(ArcadeKey::z, false)}));
    EXPECT_EQ(PanelScript::hitsText(delegate->panelHits()), "hits  Space:2  z:1");
    for (const auto& call : page->calls)
        EXPECT_EQ(call.withCompletion, call.script.find("KeyboardEvent") != std::string::npos);
}

TEST_F(Delegate, PanelScriptsAskForNoCompletion)
{
    delegate->markReady();
    delegate->togglePanel();
    delegate->panelStatus("x");
    delegate->panelReport(1, 2, 3, {});
    delegate->panelKey("Space", true);
    ASSERT_EQ(page->calls.size(), 4u);
    for (const auto& call : page->calls)
        EXPECT_FALSE(call.withCompletion) << call.script;
}

TEST_F(Delegate, FirstStatusAfterReadyShowsThePanelWithoutItsLogLine)
{
    delegate->markReady();
    auto observer = AppDelegate::statusObserver(delegate, mainQueue);
    observer(StickStatus::searching());
    // The log line is written at once; the panel waits for the main queue.
    EXPECT_EQ(log.messages(), (Messages {"stick: " + searchingText}));
    EXPECT_TRUE(page->calls.empty());
    EXPECT_EQ(mainQueue.drain(), 1u);
    EXPECT_TRUE(delegate->panelVisible());
    EXPECT_EQ(taken(), (Scripts {PanelScript::visibility(true), PanelScript::status(searchingText)}));

    observer(StickStatus::connected("8BitDo Arcade Stick"));
    mainQueue.drain();
    EXPECT_EQ(taken(), (Scripts {PanelScript::status("CONNECTED \u2014 8BitDo Arcade Stick")}));
    EXPECT_EQ(log.messages(),
        (Messages {"stick: " + searchingText, "stick: CONNECTED \u2014 8BitDo Arcade Stick"}));
}

TEST_F(Delegate, StatusBeforeTheFirstLoadShowsThePanelOnceThePageIsReady)
{
    auto observer = AppDelegate::statusObserver(delegate, mainQueue);
    observer(StickStatus::searching());
    observer(StickStatus::connected("pad"));
    mainQueue.drain();
    EXPECT_TRUE(delegate->panelVisible());
    EXPECT_TRUE(page->calls.empty());

    delegate->arcadePageLoaded();
    EXPECT_TRUE(delegate->ready());
    EXPECT_EQ(
        taken(), (Scripts {PanelScript::visibility(true), PanelScript::status("CONNECTED \u2014 pad")}));
    // The first F1 hides what the player sees.
    delegate->togglePanel();
    EXPECT_EQ(taken(), (Scripts {PanelScript::visibility(false)}));
    EXPECT_EQ(log.messages(),
        (Messages {"stick: " + searchingText, "stick: CONNECTED \u2014 pad", "debug panel hidden"}));
}

// Every finished load of an arcade page gets the panel the host wants, with the lines it showed last.
TEST_F(Delegate, EachArcadeLoadRecreatesThePanelAsWanted)
{
    const KeySet held {ArcadeKey::space, ArcadeKey::one};
    delegate->arcadePageLoaded();
    // Nothing known yet: a hidden panel with its first texts.
    EXPECT_EQ(taken(), (Scripts {PanelScript::visibility(false)}));

    delegate->panelStatus("CONNECTED \u2014 pad");
    delegate->panelReport(41, 0x10, 0, held);
    delegate->panelReport(42, 0x10, 1, held);
    delegate->dispatch(ArcadeKey::space, true);
    taken();
    delegate->arcadePageLoaded(); // a reload
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::visibility(true), PanelScript::status("CONNECTED \u2014 pad"),
            PanelScript::report(42, 0x10, 1, held), hits({{"Space", 1}})}));

    // Hidden by the player: the next page's panel is hidden too, its texts current for the next F1;
    // reports while hidden are not remembered.
    delegate->togglePanel();
    delegate->panelReport(43, 0, 0, {});
    taken();
    delegate->arcadePageLoaded();
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::visibility(false), PanelScript::status("CONNECTED \u2014 pad"),
            PanelScript::report(42, 0x10, 1, held), hits({{"Space", 1}})}));
    EXPECT_EQ(log.messages(), (Messages {"debug panel hidden"}));
}

// A problem to show (a settings file that does not read) stands in the status line, panel and all,
// until the next status, and a new page's panel has it too.
TEST_F(Delegate, ANoticeHoldsTheStatusLineUntilTheNextStatus)
{
    const std::string problem = "settings.ini:3: bad line";
    delegate->panelNotice(problem);
    delegate->arcadePageLoaded();
    EXPECT_EQ(taken(), (Scripts {PanelScript::visibility(true), PanelScript::notice(problem)}));
    EXPECT_NE(PanelScript::notice(problem).find("=\"settings.ini:3: bad line\";"), std::string::npos);
    delegate->panelStatus("CONNECTED \u2014 pad");
    delegate->arcadePageLoaded();
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::status("CONNECTED \u2014 pad"), PanelScript::visibility(true),
            PanelScript::status("CONNECTED \u2014 pad")}));
}

TEST_F(Delegate, F1BeforeReadyFlipsTheFlagAndLogsOnly)
{
    delegate->togglePanel();
    delegate->togglePanel();
    delegate->togglePanel();
    EXPECT_TRUE(delegate->panelVisible());
    EXPECT_TRUE(page->calls.empty());
    EXPECT_EQ(log.messages(), (Messages {"debug panel shown", "debug panel hidden", "debug panel shown"}));
}

TEST_F(Delegate, StatusChangeWhileHiddenShowsThePanelAgainSilently)
{
    delegate->markReady();
    delegate->togglePanel();
    delegate->togglePanel();
    taken();
    delegate->panelStatus("ERROR \u2014 gone");
    EXPECT_TRUE(delegate->panelVisible());
    EXPECT_EQ(taken(), (Scripts {PanelScript::visibility(true), PanelScript::status("ERROR \u2014 gone")}));
    EXPECT_EQ(log.messages(), (Messages {"debug panel shown", "debug panel hidden"}));
}

TEST_F(Delegate, ReportsReachThePageOnlyWhileThePanelIsWanted)
{
    delegate->markReady();
    auto observer = AppDelegate::reportObserver(delegate);
    observer(7, 1, 2, {ArcadeKey::space});
    EXPECT_TRUE(page->calls.empty());

    delegate->togglePanel();
    taken();
    observer(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp});
    observer(1235, 0, 0, {});
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
            PanelScript::report(1235, 0, 0, {})}));
    EXPECT_NE(PanelScript::report(1235, 0, 0, {}).find("'held: '+\"(none)\""), std::string::npos);
}

TEST_F(Delegate, UnderAGamepadMapTheHeldLineNamesTheButtonsAndANewDocumentGetsThePad)
{
    delegate->markReady();
    delegate->togglePanel();
    taken();
    corvane::GamepadState state;
    state.pressed = 1u << 1; // B
    delegate->gamepad(state);
    delegate->panelReport(3, 0x20, 0, {});
    const Scripts scripts = taken();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], kelvora::GamepadScript::update(state));
    EXPECT_NE(scripts[1].find("'held: '+\"B\""), std::string::npos) << scripts[1];
    delegate->arcadePageLoaded();
    const Scripts again = taken();
    EXPECT_EQ(again.back(), kelvora::GamepadScript::update(state)) << "the new document's pad";
    delegate->gamepad(std::nullopt);
    EXPECT_EQ(taken(), Scripts {kelvora::GamepadScript::update(std::nullopt)});
}

// The history's updates go to the page at most once a frame however fast the key events come, and the
// last one a burst asks for goes at the end of its frame, with every row: nothing shown is stale.
TEST_F(Delegate, TheHistoryGoesToThePageAtMostOnceAFrameAndItsNewestIsNeverHeldBack)
{
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    delegate->setLater([&](std::chrono::milliseconds delay, std::function<void()> work) {
        due.push_back({delay, std::move(work)});
    });
    const auto historyScripts = [&] {
        std::vector<std::string> history;
        for (const std::string& script : taken())
            if (script.find("__kelvora_hud_history_rows") != std::string::npos) history.push_back(script);
        return history;
    };
    const auto newlines = [](const std::string& script) {
        std::size_t count = 0;
        for (std::size_t at = script.find("\\n"); at != std::string::npos; at = script.find("\\n", at + 2))
            ++count;
        return count;
    };
    delegate->markReady();
    delegate->toggleHistory();
    EXPECT_EQ(historyScripts().size(), 1u);

    const auto start = std::chrono::steady_clock::now();
    const int events = 10;
    for (int event = 0; event < events; ++event) {
        delegate->dispatch(ArcadeKey::x, event % 2 == 0);
        delegate->panelReport(event + 1, event % 2 == 0 ? 0x40 : 0, 0, {});
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Sent at once only when a frame had passed since the last; otherwise one is asked for later.
    const std::size_t frames
        = static_cast<std::size_t>(elapsed / std::chrono::microseconds(AppDelegate::historyFrameMicros));
    EXPECT_LE(historyScripts().size(), frames + 1);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_LE(due[0].first.count(), 17);
    due[0].second();
    due.clear();
    const std::vector<std::string> last = historyScripts();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(
        newlines(last[0]) - newlines(PanelScript::history(true, "", "")), static_cast<std::size_t>(events))
        << "a row for each event (one line fewer between them), and the figures' two lines";

    // Hidden before the end of its frame: nothing more is sent for it.
    delegate->dispatch(ArcadeKey::x, true);
    delegate->toggleHistory();
    taken();
    for (auto& [delay, work] : due)
        work();
    EXPECT_TRUE(historyScripts().empty());
}
