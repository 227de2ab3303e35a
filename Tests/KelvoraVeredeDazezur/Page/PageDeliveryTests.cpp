// The road chooser on its own: a socket pair stands in for the extension, a recording page for the
// web view. Nothing overtakes what went before when the road changes, nothing is lost, and a page that
// does not keep up costs bounded memory, dropping only whole presses.
#include "DeliveryFixture.h"

#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <KelvoraPageExtension/ChannelMessage.h>
#include <KelvoraVeredeDazezur/Page/PageDelivery.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <thread>

using corvane::ArcadeKey;
using corvane::ManualMainQueue;
using kelvora::GamepadScript;
using kelvora::PageDelivery;
using kelvora::PageScript;
using kelvora::PanelScript;
using kelvora::PanelUpdate;
using kelvora::ScriptEvaluator;
using kelvora::testing::Delivery;
using kelvora::testing::LogCapture;
using kelvora::testing::RecordingPage;
using Strings = std::vector<std::string>;
using namespace std::string_literals;
namespace channel = kelvora::channel;

TEST_F(Delivery, WithoutAChannelEverythingIsEvaluatedInOrder)
{
    delivery->evaluate(PanelScript::status("a"));
    delivery->keyEvent({ArcadeKey::space, true}, {});
    EXPECT_EQ(
        evaluated(), (Strings {PanelScript::status("a"), PageScript::keyEvent(ArcadeKey::space, true)}));
}

// Evaluations already handed to the web view run first: the channel waits for them.
TEST_F(Delivery, AChannelOpenedBehindEvaluationsWaitsForThem)
{
    delivery->keyEvent({ArcadeKey::z, true}, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent(ArcadeKey::z, true)}));
    openChannel();
    delivery->keyEvent({ArcadeKey::z, false}, {});
    delivery->panelUpdate(PanelUpdate::status("b"));
    EXPECT_EQ(received(), Strings {});
    EXPECT_EQ(evaluated(), Strings {});

    completeEvaluations();
    EXPECT_EQ(received(), (Strings {"up z", PanelScript::status("b")}));
    delivery->keyEvent({ArcadeKey::x, true}, {});
    EXPECT_EQ(received(), (Strings {"down x"}));
    EXPECT_EQ(evaluated(), Strings {});
}

// A closed channel (a new document): the key events that waited for it were made for the old
// document, with its key map, and go nowhere; the panel's update and what follows go through the web
// view, in order.
TEST_F(Delivery, WhatWaitedForAClosedChannelGoesOnlyIfTheNextDocumentMayHaveIt)
{
    delivery->keyEvent({ArcadeKey::one, true}, {});
    evaluated();
    const auto opened = openChannel();
    delivery->keyEvent({ArcadeKey::one, false}, {});
    delivery->panelUpdate(PanelUpdate::status("b"));
    delivery->gamepad(std::nullopt);
    delivery->channelClosed(opened + 7); // an older document's end changes nothing
    EXPECT_TRUE(delivery->channelInUse());
    delivery->channelClosed(opened);
    delivery->keyEvent({ArcadeKey::two, true}, {});
    EXPECT_EQ(evaluated(), (Strings {PanelScript::status("b"), PageScript::keyEvent(ArcadeKey::two, true)}));
    EXPECT_EQ(received(), Strings {});
}

// Before a document's channel is up, key events are evaluated one at a time, each able to say that the
// focus is in a frame only the channel reaches: that event, and all behind it, then wait for the
// channel and go through it in order. A reachable focus fires at once; the next document waits again.
TEST_F(Delivery, BeforeItsChannelAnEventForAFrameOutOfReachWaitsForTheChannel)
{
    delivery->expectChannels();
    delivery->channelClosed(0); // the document starts: the one before it has ended
    Strings failures;
    auto note = [&](std::optional<std::string> error) { failures.push_back(error.value_or("none")); };
    delivery->keyEvent({ArcadeKey::z, true}, note);
    delivery->keyEvent({ArcadeKey::z, false}, note);
    delivery->panelUpdate(PanelUpdate::status("b"));
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent({ArcadeKey::z, true}, true)}));

    webView->completions.front()("Error: "s + PageScript::focusedFrameUnreached);
    webView->completions.clear();
    pageQueue.drain();
    EXPECT_EQ(evaluated(), Strings {});
    const auto opened = openChannel();
    EXPECT_EQ(received(), (Strings {"down z", "up z", PanelScript::status("b")}));
    EXPECT_EQ(failures, Strings {}); // waiting is no failure, and the channel tells only of failures

    delivery->channelClosed(opened);
    delivery->keyEvent({ArcadeKey::x, true}, note);
    delivery->keyEvent({ArcadeKey::x, false}, note);
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent({ArcadeKey::x, true}, true)}));
    completeEvaluations(); // the focus was within reach: fired
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent({ArcadeKey::x, false}, true)}));
    webView->completions.front()("TypeError: a page's own fault");
    webView->completions.clear();
    pageQueue.drain();
    EXPECT_EQ(failures, (Strings {"none", "TypeError: a page's own fault"}));
    EXPECT_EQ(received(), Strings {});
}

// From a new document's commit until its key map applies, what the stick sends was made with the old
// map: none of it reaches the new document; the panel's updates still go.
TEST_F(Delivery, BetweenANewDocumentAndItsKeyMapTheOldMapsEventsGoNowhere)
{
    delivery->documentCommitted();
    delivery->keyEvent({ArcadeKey::z, false}, {});
    corvane::GamepadState held;
    held.productID = 0x2004;
    held.pressed = 1;
    delivery->gamepad(corvane::GamepadState {.productID = 0x2004});
    delivery->gamepad(held);
    delivery->panelUpdate(PanelUpdate::status("b"));
    delivery->keyMapApplied();
    delivery->keyEvent({ArcadeKey::x, true}, {});
    // Of the pad, only the newest state, and only once the new map applies: the stick as it is now.
    EXPECT_EQ(evaluated(),
        (Strings {PanelScript::status("b"), GamepadScript::update(held),
            PageScript::keyEvent(ArcadeKey::x, true)}));
}

// The extension's end gone (its document went, or its web process): key events wait for the end to be
// told and are then dropped; if it is not told within the bound they are evaluated, never lost.
TEST_F(Delivery, ABrokenChannelHoldsKeysUntilItsDocumentsEndIsTold)
{
    auto breakChannel = [this] {
        ::close(extensionEnd);
        extensionEnd = -1;
    };
    const auto opened = openChannel();
    breakChannel();
    delivery->keyEvent({ArcadeKey::c, true}, {});
    EXPECT_FALSE(delivery->channelInUse());
    EXPECT_EQ(evaluated(), Strings {});
    delivery->channelClosed(opened);
    delivery->keyEvent({ArcadeKey::x, true}, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent(ArcadeKey::x, true)}));
    completeEvaluations();

    openChannel();
    breakChannel();
    delivery->keyEvent({ArcadeKey::z, true}, {});
    EXPECT_EQ(evaluated(), Strings {});
    std::this_thread::sleep_for(PageDelivery::focusedFrameWait);
    runLater(); // the look due when the bound has passed
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent(ArcadeKey::z, true)}));
}

TEST_F(Delivery, AFailureTheExtensionReportsReachesThatEventsCompletion)
{
    openChannel();
    Strings failures;
    auto note = [&](std::string name) {
        return
            [&failures, name](std::optional<std::string> error) { failures.push_back(name + ": " + *error); };
    };
    delivery->keyEvent({ArcadeKey::space, true}, note("first"));
    delivery->keyEvent({ArcadeKey::space, false}, note("second"));
    char buffer[256];
    ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
    const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(got, 0);
    const auto second = channel::decodeKeyEvent(std::string_view(buffer, static_cast<std::size_t>(got)));
    ASSERT_TRUE(second);
    for (const char* error : {"TypeError: broken", "reported twice"}) { // only the first one counts
        const std::string failure = channel::encode(channel::Failure {second->sequence, error});
        ::send(extensionEnd, failure.data(), failure.size(), 0);
    }
    runLater(); // answers are read when the channel is next looked at
    EXPECT_EQ(failures, (Strings {"second: TypeError: broken"}));
}

// A frozen page: a bounded number of messages in flight, a bounded number waiting; past that, whole
// presses are dropped (never a press without its release) and panel lines keep only their latest
// text; when the page answers again everything kept arrives in order, one line counts the drops, and
// later presses of the dropped keys go whole.
TEST_F(Delivery, AFrozenPageCostsBoundedMemoryAndLosesOnlyWholePresses)
{
    openChannel();
    const ArcadeKey keys[] = {ArcadeKey::z, ArcadeKey::x, ArcadeKey::c};
    Strings sent;
    std::size_t mostWaiting = 0;
    const int pressCount = 2000;
    for (int press = 0; press < pressCount; ++press) {
        const ArcadeKey key = keys[press % 3];
        delivery->panelUpdate(PanelUpdate::report(press, 0, 0, {}));
        delivery->keyEvent({key, true}, {});
        delivery->keyEvent({key, false}, {});
        mostWaiting = std::max(mostWaiting, delivery->waiting());
        runLater(); // the page does not answer: nothing moves
    }
    const Strings inFlight = received(false);
    EXPECT_EQ(inFlight.size(), PageDelivery::maxInFlight);
    EXPECT_LE(mostWaiting, PageDelivery::maxWaiting + ArcadeKey::count + 4);

    // It answers again.
    Strings all = inFlight;
    while (true) {
        received(true); // says it handled what came before
        runLater();
        const Strings more = received(false);
        if (more.empty()) break;
        all.insert(all.end(), more.begin(), more.end());
    }
    EXPECT_EQ(delivery->waiting(), 0u);

    std::map<std::string, bool> down;
    int presses = 0;
    for (const std::string& line : all) {
        if (line.starts_with("down ")) {
            EXPECT_FALSE(down[line.substr(5)]) << "pressed twice: " << line;
            down[line.substr(5)] = true;
            ++presses;
        } else if (line.starts_with("up ")) {
            EXPECT_TRUE(down[line.substr(3)]) << "released unpressed: " << line;
            down[line.substr(3)] = false;
        }
    }
    for (const auto& [key, held] : down)
        EXPECT_FALSE(held) << key << " left down";
    // The panel's lines arrive in order, the latest last (it took the place of one still waiting).
    std::vector<std::int64_t> reports;
    for (const channel::PanelCall& call : calls) {
        if (call.function == static_cast<std::uint8_t>(PanelUpdate::Call::report))
            reports.push_back(std::stoll(call.first.substr(std::string_view("reports: ").size())));
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), pressCount - 1);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
    EXPECT_LT(presses, pressCount);
    EXPECT_EQ(log.messages(),
        (Strings {"the page did not keep up: " + std::to_string(pressCount - presses)
            + " key presses were dropped, each with its release"}));

    // No key a dropped press concerned stays marked: each one's next press and release both go.
    for (const ArcadeKey key : keys) {
        delivery->keyEvent({key, true}, {});
        delivery->keyEvent({key, false}, {});
    }
    EXPECT_EQ(received(), (Strings {"down z", "up z", "down x", "up x", "down c", "up c"}));
}

// The grant script, on the main thread: with a document's first key-down (it cannot have activation
// yet), and whenever the page asks for it (a key-down it holds for one, or a renewal).
TEST_F(Delivery, TheGrantScriptGoesWithTheFirstKeyDownAndWhenThePageAsks)
{
    openChannel();
    delivery->keyEvent({ArcadeKey::space, true}, {});
    EXPECT_EQ(received(false), (Strings {"down  "}));
    EXPECT_EQ(webView->grants, 0) << "only on the main thread";
    mainThread.drain();
    EXPECT_EQ(webView->grants, 1);
    const std::string request = channel::encodeActivationRequest();
    ::send(extensionEnd, request.data(), request.size(), 0);
    delivery->keyEvent({ArcadeKey::space, false}, {}); // sent behind it; the extension keeps the order
    delivery->keyEvent({ArcadeKey::z, true}, {}); // a key-down soon after a grant brings none
    mainThread.drain();
    EXPECT_EQ(webView->grants, 2);
    EXPECT_EQ(received(false), (Strings {"up  ", "down z"}));
    openChannel(); // a new document
    delivery->keyEvent({ArcadeKey::x, true}, {});
    mainThread.drain();
    EXPECT_EQ(webView->grants, 3);
    EXPECT_EQ(received(), (Strings {"down x"}));
    runLater();
    EXPECT_EQ(delivery->waiting(), 0u);
    EXPECT_EQ(evaluated(), Strings {});
}

// Each key event and gamepad state says whether its release waits for the page's frame: as the
// min-hold of the map it was made with (frame unless the map says off), a state kept for a new
// document as that document's map says.
TEST_F(Delivery, EachEventCarriesTheMinHoldOfTheMapItWasMadeWith)
{
    openChannel();
    const auto sent = [this] {
        Strings out;
        char buffer[channel::maxMessage];
        for (;;) {
            const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            const std::string_view message(buffer, static_cast<std::size_t>(got));
            if (auto event = channel::decodeKeyEvent(message))
                out.push_back(std::string(event->down ? "down " : "up ") + event->key
                    + (event->holdsForFrame ? " frame" : " off"));
            else if (auto update = channel::decodeGamepadUpdate(message))
                out.push_back(std::string("pad ") + (update->holdsForFrame ? "frame" : "off"));
        }
        return out;
    };
    corvane::GamepadState state;
    delivery->keyEvent({ArcadeKey::z, true}, {});
    delivery->gamepad(state);
    delivery->setMinHold(corvane::MinHold::off);
    delivery->keyEvent({ArcadeKey::z, false}, {});
    delivery->gamepad(state);
    delivery->documentCommitted();
    delivery->gamepad(state); // kept for the new document
    delivery->setMinHold(corvane::MinHold::frame);
    delivery->keyMapApplied();
    EXPECT_EQ(sent(), (Strings {"down z frame", "pad frame", "up z off", "pad off", "pad frame"}));
}
