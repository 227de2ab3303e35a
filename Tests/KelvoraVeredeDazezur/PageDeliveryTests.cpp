// The road chooser on its own: a socket pair stands in for the extension, a recording page for the
// web view. Nothing overtakes what went before when the road changes, and nothing is lost.
#include "RecordingPage.h"

#include <KelvoraPageExtension/ChannelMessage.h>
#include <KelvoraVeredeDazezur/PageChannel.h>
#include <KelvoraVeredeDazezur/PageScript.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using corvane::ArcadeKey;
using corvane::ManualMainQueue;
using kelvora::PageDelivery;
using kelvora::PageScript;
using kelvora::testing::RecordingPage;
using Strings = std::vector<std::string>;
namespace channel = kelvora::channel;

namespace {

class Delivery : public ::testing::Test {
protected:
    Delivery()
    {
        // Completions run at once; a test that wants an evaluation outstanding holds it back.
        delivery = std::make_shared<PageDelivery>(webView, mainThread, pageQueue, nullptr);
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
        if (extensionEnd >= 0) ::close(extensionEnd);
        extensionEnd = ends[1];
        delivery->channelOpened(ends[0], ++generation);
        return generation;
    }

    // What the extension has received so far, each as the script it stands for.
    Strings received()
    {
        Strings out;
        char buffer[channel::maxMessage];
        for (;;) {
            const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) return out;
            const std::string_view message(buffer, static_cast<std::size_t>(got));
            if (auto event = channel::decodeKeyEvent(message))
                out.push_back(std::string(event->down ? "down " : "up ") + event->key);
            else if (auto script = channel::decodeScript(message))
                out.push_back(*script);
        }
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

    ManualMainQueue mainThread;
    ManualMainQueue pageQueue;
    std::shared_ptr<RecordingPage> webView = std::make_shared<RecordingPage>();
    std::shared_ptr<PageDelivery> delivery;
    int extensionEnd = -1;
    std::uint64_t generation = 0;
};

} // namespace

TEST_F(Delivery, WithoutAChannelEverythingIsEvaluatedInOrder)
{
    delivery->evaluate(PageScript::status("a"));
    delivery->keyEvent(ArcadeKey::space, true, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::status("a"), PageScript::keyEvent(ArcadeKey::space, true)}));
}

// Evaluations already handed to the web view run first: the channel waits for them.
TEST_F(Delivery, AChannelOpenedBehindEvaluationsWaitsForThem)
{
    delivery->keyEvent(ArcadeKey::z, true, {});
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent(ArcadeKey::z, true)}));
    openChannel();
    delivery->keyEvent(ArcadeKey::z, false, {});
    delivery->evaluate(PageScript::status("b"));
    EXPECT_EQ(received(), Strings {});
    EXPECT_EQ(evaluated(), Strings {});

    completeEvaluations();
    EXPECT_EQ(received(), (Strings {"up z", PageScript::status("b")}));
    delivery->keyEvent(ArcadeKey::x, true, {});
    EXPECT_EQ(received(), (Strings {"down x"}));
    EXPECT_EQ(evaluated(), Strings {});
}

// A closed channel (a new document) sends what waited for it, and what follows, through the web view.
TEST_F(Delivery, WhatWaitedForAClosedChannelIsEvaluatedInOrder)
{
    delivery->keyEvent(ArcadeKey::one, true, {});
    evaluated();
    const auto opened = openChannel();
    delivery->keyEvent(ArcadeKey::one, false, {});
    delivery->channelClosed(opened + 7); // an older document's end changes nothing
    EXPECT_TRUE(delivery->channelInUse());
    delivery->channelClosed(opened);
    delivery->keyEvent(ArcadeKey::two, true, {});
    EXPECT_EQ(evaluated(),
        (Strings {PageScript::keyEvent(ArcadeKey::one, false), PageScript::keyEvent(ArcadeKey::two, true)}));
    EXPECT_EQ(received(), Strings {});
}

// The extension's end gone (a web process that died): the write fails and the event is evaluated.
TEST_F(Delivery, ABrokenChannelFallsBackWithoutLosingTheEvent)
{
    openChannel();
    ::close(extensionEnd);
    extensionEnd = -1;
    delivery->keyEvent(ArcadeKey::c, true, {});
    EXPECT_FALSE(delivery->channelInUse());
    EXPECT_EQ(evaluated(), (Strings {PageScript::keyEvent(ArcadeKey::c, true)}));
}

TEST_F(Delivery, AFailureTheExtensionReportsReachesThatEventsCompletion)
{
    openChannel();
    std::vector<std::string> failures;
    auto note = [&](std::string name) {
        return
            [&failures, name](std::optional<std::string> error) { failures.push_back(name + ": " + *error); };
    };
    delivery->keyEvent(ArcadeKey::space, true, note("first"));
    delivery->keyEvent(ArcadeKey::space, false, note("second"));
    char buffer[256];
    const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(got, 0);
    const auto first = channel::decodeKeyEvent(std::string_view(buffer, static_cast<std::size_t>(got)));
    ASSERT_TRUE(first);
    delivery->failureReported(first->sequence + 1, "TypeError: broken");
    delivery->failureReported(first->sequence + 1, "reported twice"); // only once
    EXPECT_EQ(failures, (Strings {"second: TypeError: broken"}));
}

TEST(ChannelMessage, KeyEventsRoundTripAndMalformedOnesAreRefused)
{
    channel::KeyEvent event;
    event.sequence = 0xA1B2C3D4;
    event.down = true;
    event.keyCode = 219;
    event.key = "[";
    event.code = "BracketLeft";
    const std::string message = channel::encode(event);
    const auto back = channel::decodeKeyEvent(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tie(back->sequence, back->down, back->keyCode, back->key, back->code),
        std::tie(event.sequence, event.down, event.keyCode, event.key, event.code));

    std::string badFlag = message;
    badFlag[5] = 2;
    std::string longKey = message;
    longKey[8] = 100;
    for (const std::string& bad :
        {std::string(), message.substr(0, 8), badFlag, longKey, channel::encodeScript("x")})
        EXPECT_FALSE(channel::decodeKeyEvent(bad)) << bad.size();
    EXPECT_EQ(channel::decodeScript(channel::encodeScript("a\0b")), std::string("a\0b"));
    const auto failure = channel::decodeFailure(channel::encode(channel::Failure {7, "no"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sequence, 7u);
    EXPECT_EQ(failure->error, "no");
    EXPECT_FALSE(channel::decodeFailure("F12"));
}
