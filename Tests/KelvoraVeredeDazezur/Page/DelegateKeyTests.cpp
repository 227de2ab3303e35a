// The delegate's key events on a recording page: failures logged once and bounded, the hops through the
// main queue, key repeat, and keys forgotten with a page that goes.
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

TEST_F(Delegate, FailedKeyEventEvaluationIsLoggedOnce)
{
    delegate->markReady();
    delegate->dispatch(ArcadeKey::space, true);
    delegate->dispatch(ArcadeKey::rightBracket, false);
    delegate->dispatch(ArcadeKey::one, true);
    ASSERT_EQ(page->completions.size(), 3u);
    page->completions[0](std::string("TypeError: 100% broken"));
    page->completions[1](std::string("ReferenceError: gone"));
    page->completions[2](std::nullopt);
    EXPECT_EQ(log.messages(),
        (Messages {"dispatch keydown Space failed: TypeError: 100% broken",
            "dispatch keyup ] failed: ReferenceError: gone"}));
    // The hit was counted without waiting for the evaluation.
    EXPECT_EQ(delegate->panelHits().at("Space"), 1);
}

TEST_F(Delegate, ReadyWithoutAPageCountsButEvaluatesNothing)
{
    auto bare = std::make_shared<AppDelegate>();
    bare->markReady();
    bare->dispatch(ArcadeKey::x, true);
    bare->togglePanel();
    bare->panelStatus("s");
    EXPECT_EQ(bare->panelHits().at("x"), 1);
    EXPECT_TRUE(bare->panelVisible());
}

// Events cross to the main queue one item each, in emit order, behind the report posted before them.
TEST_F(Delegate, EmitHookPostsEachEventToTheMainQueueInOrder)
{
    delegate->markReady();
    auto emit = AppDelegate::emitHook(delegate, mainQueue);
    auto report = AppDelegate::reportObserver(delegate);
    delegate->togglePanel();
    taken();

    std::thread bridgeQueue([&] {
        mainQueue.post([report] { report(3, 0x10, 0, {ArcadeKey::z}); });
        emit(ArcadeKey::space, false);
        emit(ArcadeKey::z, true);
    });
    bridgeQueue.join();
    EXPECT_TRUE(page->calls.empty()); // nothing runs on the bridge's side
    EXPECT_EQ(mainQueue.drain(), 3u);
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::report(3, 0x10, 0, {ArcadeKey::z}),
            PageScript::keyEvent(ArcadeKey::space, false), PageScript::keyEvent(ArcadeKey::z, true),
            hits({{"z", 1}})}));
}

TEST_F(Delegate, HooksDoNothingOnceTheDelegateIsGone)
{
    delegate->markReady();
    auto emit = AppDelegate::emitHook(delegate, mainQueue);
    auto status = AppDelegate::statusObserver(delegate, mainQueue);
    auto report = AppDelegate::reportObserver(delegate);
    std::weak_ptr<AppDelegate> watch = delegate;

    emit(ArcadeKey::space, true);
    status(StickStatus::searching()); // logs now; its panel item is queued
    delegate.reset();
    EXPECT_TRUE(watch.expired()); // the queued items hold the delegate weakly
    EXPECT_EQ(mainQueue.drain(), 2u);
    status(StickStatus::searching());
    report(1, 0, 0, {ArcadeKey::space});
    emit(ArcadeKey::z, true);
    EXPECT_EQ(mainQueue.drain(), 1u);
    EXPECT_TRUE(page->calls.empty());
    EXPECT_EQ(log.messages(), (Messages {"stick: " + searchingText}));
}

// Key repeat, as a keyboard's: the key pressed last repeats its keydown after the delay, then at the
// interval, with `repeat` set and the modifiers held; another key down takes over, a release or turning
// repeat off stops it; modifiers never repeat; no repeat is counted as a hit.
TEST_F(Delegate, AHeldKeyRepeatsAsAKeyboardsDoesWhileRepeatIsOn)
{
    struct Due {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    std::vector<Due> due;
    delegate->setLater([&](std::chrono::milliseconds delay, std::function<void()> work) {
        due.push_back({delay, std::move(work)});
    });
    // Runs what is due now and says after which delays it was asked for.
    const auto tick = [&] {
        std::vector<Due> now;
        now.swap(due);
        std::vector<long> delays;
        for (Due& item : now) {
            delays.push_back(static_cast<long>(item.delay.count()));
            item.work();
        }
        return delays;
    };
    using Delays = std::vector<long>;
    const auto down = [](ArcadeKey key, std::uint8_t modifiers = 0, bool repeat = false) {
        return PageScript::keyEvent(kelvora::KeyStroke {key, true, modifiers, repeat});
    };
    delegate->markReady();

    delegate->dispatch(ArcadeKey::z, true); // off: no timer at all
    EXPECT_TRUE(due.empty());
    delegate->dispatch(ArcadeKey::z, false);
    taken();

    delegate->setKeyRepeat(
        AppDelegate::KeyRepeat {std::chrono::milliseconds(400), std::chrono::milliseconds(25)});
    delegate->dispatch(ArcadeKey::shift, true); // a modifier does not repeat
    EXPECT_TRUE(due.empty());
    delegate->dispatch(ArcadeKey::z, true);
    EXPECT_EQ(tick(), (Delays {400}));
    EXPECT_EQ(tick(), (Delays {25}));
    EXPECT_EQ(taken(),
        (Scripts {down(ArcadeKey::shift), hits({{"Shift", 1}, {"z", 1}}), down(ArcadeKey::z, 1),
            hits({{"Shift", 1}, {"z", 2}}), down(ArcadeKey::z, 1, true), down(ArcadeKey::z, 1, true)}));
    delegate->dispatch(ArcadeKey::x, true); // the key pressed last takes over
    EXPECT_EQ(tick(), (Delays {25, 400})) << "the earlier round's timer does nothing";
    EXPECT_EQ(tick(), (Delays {25}));
    delegate->dispatch(ArcadeKey::z, false); // not the repeating key: x goes on
    EXPECT_EQ(tick(), (Delays {25}));
    delegate->dispatch(ArcadeKey::x, false);
    EXPECT_EQ(tick(), (Delays {25}));
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(taken(),
        (Scripts {down(ArcadeKey::x, 1), hits({{"Shift", 1}, {"x", 1}, {"z", 2}}),
            down(ArcadeKey::x, 1, true), down(ArcadeKey::x, 1, true),
            PageScript::keyEvent(ArcadeKey::z, false, 1), down(ArcadeKey::x, 1, true),
            PageScript::keyEvent(ArcadeKey::x, false, 1)}));

    delegate->dispatch(ArcadeKey::c, true);
    delegate->setKeyRepeat(std::nullopt); // the map changed to one without repeat
    EXPECT_EQ(tick(), (Delays {400}));
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(taken(), (Scripts {down(ArcadeKey::c, 1), hits({{"Shift", 1}, {"c", 1}, {"x", 1}, {"z", 2}})}));
    EXPECT_EQ(delegate->panelHits().at("c"), 1);
}

namespace {

// Puts a clock the test moves by hand in place of the log's, for the life of the object.
class SteppedLogClock {
public:
    SteppedLogClock()
    {
        previous_
            = kelvora::Log::setThrottleClock([this] { return start_ + std::chrono::milliseconds(now); });
    }
    ~SteppedLogClock() { kelvora::Log::setThrottleClock(std::move(previous_)); }
    SteppedLogClock(const SteppedLogClock&) = delete;
    SteppedLogClock& operator=(const SteppedLogClock&) = delete;

    long now = 0; // milliseconds

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    kelvora::Log::Clock previous_;
};

} // namespace

// A page whose key handler throws with a new text each time (a counter in the message) cannot fill the
// log: in each document the first failures are logged as they come, then one a second with the count of
// the others; a new document starts afresh, after a line with the count the old one still owed.
TEST_F(Delegate, APageCannotFloodTheLogByWordingEachFailureAnew)
{
    static_assert(AppDelegate::dispatchFailuresLogged == 5);
    SteppedLogClock clock;
    delegate->arcadePageLoaded();
    int thrown = 0;
    // `count` presses of z, `gap` milliseconds apart, each failing in words of its own.
    const auto failEach = [&](int count, long gap) {
        for (int i = 0; i < count; ++i) {
            delegate->dispatch(ArcadeKey::z, true);
            page->completions.back()("Error: getter threw #" + std::to_string(++thrown));
            clock.now += gap;
        }
    };
    const auto line = [](int number) {
        return "dispatch keydown z failed: Error: getter threw #" + std::to_string(number);
    };
    const auto counted = [&](int number, int more) {
        return line(number) + " (and " + std::to_string(more) + " more not logged since the last one)";
    };

    // 400 failures over two seconds: the first five at once (0 to 20 ms), then one a second after the
    // fifth (1020 ms, the 205th) with the 199 between; the 195 after it wait for a later line.
    failEach(400, 5);
    EXPECT_EQ(log.messages(), (Messages {line(1), line(2), line(3), line(4), line(5), counted(205, 199)}));

    // A new document (a reload, say) is logged afresh at once, however soon.
    delegate->arcadePageLoaded();
    failEach(7, 1);
    clock.now += 1000;
    failEach(1, 0);
    EXPECT_EQ(log.messages(),
        (Messages {line(1), line(2), line(3), line(4), line(5), counted(205, 199),
            "dispatch failed 195 more times on the page before (not logged)", line(401), line(402), line(403),
            line(404), line(405), counted(408, 2)}));
    EXPECT_EQ(delegate->panelHits().at("z"), 408) << "every press still counts";
}

// Once the page's web process ended, nothing reaches the page and every key held is forgotten: a
// modifier, the key repeating. The next page that loads gets the panel and the pad again, no release of
// a key it never saw go down (held before, or pressed meanwhile), and its first press carries no
// modifier the old page was told of.
TEST_F(Delegate, AGonePageForgetsEveryKeyHeldUntilTheNextPageLoads)
{
    std::vector<std::function<void()>> due;
    delegate->setLater(
        [&](std::chrono::milliseconds, std::function<void()> work) { due.push_back(std::move(work)); });
    const auto tick = [&] {
        std::vector<std::function<void()>> now;
        now.swap(due);
        for (auto& work : now)
            work();
    };
    delegate->setKeyRepeat(AppDelegate::KeyRepeat {});
    delegate->arcadePageLoaded();
    delegate->togglePanel();
    delegate->dispatch(ArcadeKey::shift, true);
    delegate->dispatch(ArcadeKey::one, true);
    delegate->dispatch(ArcadeKey::one, false);
    delegate->dispatch(ArcadeKey::z, true);
    tick();
    EXPECT_EQ(taken().back(), PageScript::keyEvent(kelvora::KeyStroke {ArcadeKey::z, true, 1, true}));

    delegate->arcadePageGone();
    tick(); // the repeat on its way
    EXPECT_TRUE(due.empty()) << "no more repeats";
    delegate->dispatch(ArcadeKey::x, true);
    delegate->dispatch(ArcadeKey::shift, false);
    delegate->panelStatus("CONNECTED \u2014 pad");
    delegate->panelReport(9, 0, 0, {});
    corvane::GamepadState state;
    delegate->gamepad(state);
    delegate->togglePanel();
    delegate->togglePanel();
    EXPECT_EQ(taken(), Scripts {});
    EXPECT_EQ(delegate->panelHits().count("x"), 0u) << "a press that reached no page is no hit";
    EXPECT_TRUE(due.empty());

    delegate->arcadePageLoaded();
    const auto hitsNow = hits({{"Shift", 1}, {"z", 1}, {"1", 1}});
    EXPECT_EQ(taken(),
        (Scripts {PanelScript::visibility(true), PanelScript::status("CONNECTED \u2014 pad"),
            PanelScript::report(9, 0, 0, {}), hitsNow, kelvora::GamepadScript::update(state)}));
    delegate->dispatch(ArcadeKey::z, false); // held since before
    delegate->dispatch(ArcadeKey::x, false); // pressed while there was no page
    EXPECT_EQ(taken(), Scripts {});
    delegate->dispatch(ArcadeKey::c, true);
    tick();
    delegate->dispatch(ArcadeKey::c, false);
    delegate->dispatch(ArcadeKey::z, true);
    delegate->dispatch(ArcadeKey::z, false);
    EXPECT_EQ(taken(),
        (Scripts {PageScript::keyEvent(ArcadeKey::c, true),
            hits({{"Shift", 1}, {"c", 1}, {"z", 1}, {"1", 1}}),
            PageScript::keyEvent(kelvora::KeyStroke {ArcadeKey::c, true, 0, true}),
            PageScript::keyEvent(ArcadeKey::c, false), PageScript::keyEvent(ArcadeKey::z, true),
            hits({{"Shift", 1}, {"c", 1}, {"z", 2}, {"1", 1}}), PageScript::keyEvent(ArcadeKey::z, false)}));
}
