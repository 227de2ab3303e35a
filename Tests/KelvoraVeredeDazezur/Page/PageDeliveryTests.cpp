// The road chooser on its own: a socket pair stands in for the extension, a recording page for the
// web view. Nothing overtakes what went before when the road changes, nothing is lost, and a page that
// does not keep up costs bounded memory, dropping only whole presses.
#include "LogCapture.h"
#include "RecordingPage.h"

#include <KelvoraPageExtension/ChannelMessage.h>
#include <KelvoraVeredeDazezur/Page/PageDelivery.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <thread>

using corvane::ArcadeKey;
using corvane::ManualMainQueue;
using kelvora::PageDelivery;
using kelvora::PageScript;
using kelvora::PanelUpdate;
using kelvora::ScriptEvaluator;
using kelvora::testing::LogCapture;
using kelvora::testing::RecordingPage;
using Strings = std::vector<std::string>;
using namespace std::string_literals;
namespace channel = kelvora::channel;

namespace {

class Delivery : public ::testing::Test {
protected:
    Delivery()
    {
        delivery = std::make_shared<PageDelivery>(
            webView, mainThread, pageQueue, [this](std::chrono::milliseconds, std::function<void()> work) {
                later.push_back(std::move(work));
            });
    }
    ~Delivery() override
    {
        if (extensionEnd >= 0) ::close(extensionEnd);
    }

    // A channel as a document would get it; returns the generation it was opened with.
    std::uint64_t openChannel()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
        const int room = 1 << 20; // as the application gives its end
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        if (extensionEnd >= 0) ::close(extensionEnd);
        extensionEnd = ends[1];
        delivery->channelOpened(ends[0], ++generation);
        return generation;
    }

    // What the extension has received so far, each as the script it stands for ("down z" for a key
    // event, the update's script for a panel call); unless `answer` is false it then says it handled
    // them, as the extension does.
    Strings received(bool answer = true)
    {
        Strings out;
        char buffer[channel::maxMessage];
        for (;;) {
            const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            const std::string_view message(buffer, static_cast<std::size_t>(got));
            if (auto event = channel::decodeKeyEvent(message)) {
                out.push_back(std::string(event->down ? "down " : "up ") + event->key);
                lastSeen = event->sequence;
            } else if (auto call = channel::decodePanelCall(message)) {
                EXPECT_LT(call->function, PanelUpdate::callCount);
                out.push_back(PanelUpdate {
                    static_cast<PanelUpdate::Call>(call->function), call->flag, call->first, call->second}
                                  .script());
                calls.push_back(*call);
                lastSeen = call->sequence;
            }
        }
        if (answer && lastSeen) {
            const std::string consumed = channel::encodeConsumed(*lastSeen);
            ::send(extensionEnd, consumed.data(), consumed.size(), 0);
        }
        return out;
    }

    // The page queue's delayed looks at the channel, run now.
    void runLater()
    {
        std::vector<std::function<void()>> due;
        due.swap(later);
        for (auto& work : due)
            work();
    }

    // Hands the web view what the main thread was asked to do.
    Strings evaluated()
    {
        mainThread.drain();
        Strings scripts = webView->scripts();
        webView->calls.clear();
        return scripts;
    }

    void completeEvaluations()
    {
        for (auto& completion : webView->completions)
            completion(std::nullopt);
        webView->completions.clear();
        pageQueue.drain();
    }

    LogCapture log;
    ManualMainQueue mainThread;
    ManualMainQueue pageQueue;
    std::vector<std::function<void()>> later;
    std::shared_ptr<RecordingPage> webView = std::make_shared<RecordingPage>();
    std::shared_ptr<PageDelivery> delivery;
    int extensionEnd = -1;
    std::optional<std::uint32_t> lastSeen; // by the extension
    std::vector<channel::PanelCall> calls; // the panel calls received, values and all
    std::uint64_t generation = 0;
};

} // namespace

TEST_F(Delivery, WithoutAChannelEverythingIsEvaluatedInOrder)
{
    delivery->evaluate(PageScript::status("a"));
    delivery->keyEvent({ArcadeKey::space, true}, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::status("a"), PageScript::keyEvent(ArcadeKey::space, true)}));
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
    EXPECT_EQ(received(), (Strings {"up z", PageScript::status("b")}));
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
    EXPECT_EQ(evaluated(), (Strings {PageScript::status("b"), PageScript::keyEvent(ArcadeKey::two, true)}));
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
    EXPECT_EQ(received(), (Strings {"down z", "up z", PageScript::status("b")}));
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
    delivery->gamepad(std::nullopt);
    delivery->panelUpdate(PanelUpdate::status("b"));
    delivery->keyMapApplied();
    delivery->keyEvent({ArcadeKey::x, true}, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::status("b"), PageScript::keyEvent(ArcadeKey::x, true)}));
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

// Panel updates cross the channel as values, each as its script would give them (texts that are not
// valid UTF-8 repaired as jsString repairs them), in their order among the key events; nothing is
// evaluated.
TEST_F(Delivery, PanelUpdatesTravelAsValuesInTheirOrder)
{
    openChannel();
    const std::map<std::string, std::int64_t> hits {{"Space", 2}, {"z", 1}};
    const std::string hostile = "a'+\"\\</script>\n\xe2\x80\xa8\xff\x00;alert(1)//"s;
    const std::string withNul = std::string("x\0y", 3);
    const PanelUpdate updates[] = {
        PanelUpdate::visibility(true),
        PanelUpdate::status(hostile),
        PanelUpdate::notice(withNul),
        PanelUpdate::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one}),
        PanelUpdate::hits(hits),
        PanelUpdate::visibility(false),
    };
    for (const PanelUpdate& update : updates) {
        delivery->panelUpdate(update);
        delivery->keyEvent({ArcadeKey::z, true}, {});
    }
    Strings expected;
    for (const PanelUpdate& update : updates) {
        expected.push_back(update.script());
        expected.push_back("down z");
    }
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(expected[0], PageScript::visibility(true));
    EXPECT_EQ(expected[2], PageScript::status(hostile));
    EXPECT_EQ(expected[4], PageScript::notice(withNul));
    EXPECT_EQ(expected[6], PageScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one}));
    EXPECT_EQ(expected[8], PageScript::hits(hits));
    EXPECT_EQ(expected[10], PageScript::visibility(false));
    ASSERT_EQ(calls.size(), std::size(updates));
    EXPECT_EQ(calls[1].first, "a'+\"\\</script>\n\xe2\x80\xa8\xef\xbf\xbd\x00;alert(1)//"s);
    EXPECT_EQ(calls[2].first, withNul);
    EXPECT_EQ(std::tie(calls[3].first, calls[3].second),
        std::make_tuple("reports: 1234   b4=00000101 b5=10000000"s, "1 Space"s));
    EXPECT_EQ(calls[5].flag, false);
    EXPECT_EQ(evaluated(), Strings {});
}

// An update too long for one datagram is evaluated, once the page has handled what the channel
// carried before it; what follows waits for the evaluation.
TEST_F(Delivery, AnUpdateTooLongForTheChannelIsEvaluatedInItsPlace)
{
    openChannel();
    const std::string longText(channel::maxMessage, 'n');
    delivery->keyEvent({ArcadeKey::x, true}, {});
    delivery->panelUpdate(PanelUpdate::notice(longText));
    delivery->keyEvent({ArcadeKey::x, false}, {});
    EXPECT_EQ(evaluated(), Strings {});
    EXPECT_EQ(received(), (Strings {"down x"}));
    runLater();
    EXPECT_EQ(evaluated(), (Strings {PageScript::notice(longText)}));
    EXPECT_EQ(received(), Strings {});
    completeEvaluations();
    EXPECT_EQ(received(), (Strings {"up x"}));
    EXPECT_TRUE(delivery->channelInUse());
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

TEST(ChannelMessage, GamepadUpdatesRoundTripAndMalformedOnesAreRefused)
{
    channel::GamepadUpdate update;
    update.sequence = 77;
    update.present = true;
    update.pressed = 0x1C0F1;
    update.leftTrigger = 1023;
    update.rightTrigger = 3;
    update.axes = {-32768, 32767, -1, 0};
    update.productID = 0x2005;
    const std::string message = channel::encode(update);
    const auto back = channel::decodeGamepadUpdate(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tie(back->sequence, back->present, back->pressed, back->leftTrigger, back->rightTrigger,
                  back->axes, back->productID),
        std::tie(update.sequence, update.present, update.pressed, update.leftTrigger, update.rightTrigger,
            update.axes, update.productID));
    EXPECT_FALSE(channel::decodeGamepadUpdate(channel::encode(channel::GamepadUpdate {}))->present);
    std::string badFlag = message;
    badFlag[5] = 2;
    for (const std::string& bad : {message.substr(0, message.size() - 1), message + "x", badFlag})
        EXPECT_FALSE(channel::decodeGamepadUpdate(bad)) << bad.size();
    EXPECT_FALSE(channel::decodeKeyEvent(message));
}

TEST(ChannelMessage, MessagesRoundTripAndMalformedOnesAreRefused)
{
    channel::KeyEvent event;
    event.sequence = 0xA1B2C3D4;
    event.down = true;
    event.keyCode = 17;
    event.location = 2;
    event.modifiers = 5;
    event.repeat = true;
    event.charCode = 0x1234;
    event.key = "Control";
    event.code = "ControlRight";
    const std::string message = channel::encode(event);
    const auto back = channel::decodeKeyEvent(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tie(back->sequence, back->down, back->keyCode, back->location, back->modifiers,
                  back->repeat, back->charCode, back->key, back->code),
        std::tie(event.sequence, event.down, event.keyCode, event.location, event.modifiers, event.repeat,
            event.charCode, event.key, event.code));

    std::string badFlag = message;
    badFlag[5] = 2;
    std::string badLocation = message;
    badLocation[8] = 3;
    std::string badModifiers = message;
    badModifiers[9] = 8;
    std::string badRepeat = message;
    badRepeat[10] = 2;
    std::string longKey = message;
    longKey[13] = 100;
    const channel::PanelCall call {9, 3, true, std::string("a\0b", 3), "held: \xe2\x80\xa8"};
    const std::string panelMessage = channel::encode(call);
    for (const std::string& bad : {std::string(), message.substr(0, 13), badFlag, badLocation, badModifiers,
             badRepeat, longKey, panelMessage})
        EXPECT_FALSE(channel::decodeKeyEvent(bad)) << bad.size();
    EXPECT_TRUE(channel::isActivationRequest(channel::encodeActivationRequest()));
    EXPECT_FALSE(channel::isActivationRequest("U1"));
    const auto back2 = channel::decodePanelCall(panelMessage);
    ASSERT_TRUE(back2);
    EXPECT_EQ(std::tie(back2->sequence, back2->function, back2->flag, back2->first, back2->second),
        std::tie(call.sequence, call.function, call.flag, call.first, call.second));
    EXPECT_EQ(channel::decodePanelCall(channel::encode(channel::PanelCall {1, 0, false, "", ""}))->first, "");
    std::string panelBadFlag = panelMessage;
    panelBadFlag[6] = 2;
    std::string firstTooLong = panelMessage;
    firstTooLong[7] = 100;
    for (const std::string& bad : {panelMessage.substr(0, 10), panelBadFlag, firstTooLong, message})
        EXPECT_FALSE(channel::decodePanelCall(bad)) << bad.size();
    EXPECT_EQ(channel::decodeConsumed(channel::encodeConsumed(77)), 77u);
    EXPECT_FALSE(channel::decodeConsumed("A123"));
    const auto failure = channel::decodeFailure(channel::encode(channel::Failure {7, "no"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sequence, 7u);
    EXPECT_EQ(failure->error, "no");
    EXPECT_FALSE(channel::decodeFailure("F12"));
}
