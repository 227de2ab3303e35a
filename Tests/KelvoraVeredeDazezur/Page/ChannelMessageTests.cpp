// The channel's messages: each kind round-trips, and a malformed one is refused.
#include <KelvoraPageExtension/ChannelMessage.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace channel = kelvora::channel;

// Values are picked so that a field written too narrow, cut short or in the wrong sign comes back
// different. The damaged copies all start from one valid message, so each is refused for its own
// single change.
TEST(ChannelMessage, GamepadUpdatesRoundTripAndMalformedOnesAreRefused)
{
    channel::GamepadUpdate update;
    update.sequence = 77;
    // The state is optional. emplace() creates it inside the update, and the reference fills it in
    // place, so it must not outlive the update.
    corvane::GamepadState& state = update.state.emplace();
    // Needs 17 bits: a 16-bit field would bring back 0xC0F1.
    state.pressed = 0x1C0F1;
    state.leftTrigger = 1023;
    state.rightTrigger = 3;
    // Both ends of the signed 16-bit range, then -1 and 0, to catch a lost sign.
    state.axes = {-32768, 32767, -1, 0};
    state.productID = 0x2005;
    update.holdsForFrame = true;
    const std::string message = channel::encode(update);
    const auto back = channel::decodeGamepadUpdate(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence, update.sequence);
    EXPECT_EQ(back->state, update.state);
    EXPECT_TRUE(back->holdsForFrame);
    // An update without a state is still a valid message: decoding succeeds and the state inside
    // is empty, which differs from a refusal.
    const auto gone = channel::decodeGamepadUpdate(channel::encode(channel::GamepadUpdate {}));
    EXPECT_FALSE(gone->state);
    EXPECT_FALSE(gone->holdsForFrame);
    std::string badFlag = message;
    badFlag[5] = 2;
    std::string badHold = message;
    badHold.back() = 2;
    // The length must match exactly: one byte less and one byte more are both refused.
    for (const std::string& bad : {message.substr(0, message.size() - 1), message + "x", badFlag, badHold})
        EXPECT_FALSE(channel::decodeGamepadUpdate(bad)) << bad.size();
    EXPECT_FALSE(channel::decodeKeyEvent(message));
}

// Each kind is also given to another kind's decoder, so a well-formed message of the wrong kind
// must be refused too.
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
    event.holdsForFrame = true;
    event.key = "Control";
    event.code = "ControlRight";
    // Eight different bytes show up any swap in order, and the clear top bit keeps the value
    // positive as a signed number.
    event.arrival = 0x0123456789ABCDEF;
    const std::string message = channel::encode(event);
    const auto back = channel::decodeKeyEvent(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tie(back->sequence, back->down, back->keyCode, back->location, back->modifiers,
                  back->repeat, back->charCode, back->holdsForFrame, back->key, back->code, back->arrival),
        std::tie(event.sequence, event.down, event.keyCode, event.location, event.modifiers, event.repeat,
            event.charCode, event.holdsForFrame, event.key, event.code, event.arrival));

    std::string badFlag = message;
    badFlag[5] = 2;
    std::string badLocation = message;
    // Location 2 passed above, so 3 is the first value past it.
    badLocation[8] = 3;
    std::string badModifiers = message;
    // Modifiers 5 passed above; 8 sets a bit above the lowest three.
    badModifiers[9] = 8;
    std::string badRepeat = message;
    badRepeat[10] = 2;
    std::string badHold = message;
    badHold[13] = 2;
    std::string longKey = message;
    // The key "Control" has 7 bytes; a length of 100 runs past the end of the message.
    longKey[22] = 100;
    std::string negativeArrival = message; // no time on CLOCK_MONOTONIC is before it started
    // Byte 21 is the top byte of the arrival, lowest byte first: turning its 0x01 into 0x80 sets
    // the sign bit.
    negativeArrival[21] = static_cast<char>(0x80);
    // The explicit length 3 keeps the zero byte inside the first string; the second ends in U+2028
    // as UTF-8. Both must survive, so strings cannot end at a zero byte.
    const channel::PanelCall call {9, 3, true, std::string("a\0b", 3), "held: \xe2\x80\xa8"};
    const std::string panelMessage = channel::encode(call);
    for (const std::string& bad : {std::string(), message.substr(0, 14), badFlag, badLocation, badModifiers,
             badRepeat, badHold, longKey, negativeArrival, message.substr(0, 22), panelMessage})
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
    // A refused message would give an empty optional, which never equals 77.
    EXPECT_EQ(channel::decodeConsumed(channel::encodeConsumed(77)), 77u);
    EXPECT_FALSE(channel::decodeConsumed("A123"));
    const auto failure = channel::decodeFailure(channel::encode(channel::Failure {7, "no"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sequence, 7u);
    EXPECT_EQ(failure->error, "no");
    EXPECT_FALSE(channel::decodeFailure("F12"));
    // What the page is sent, of whichever kind; never what the page sends.
    EXPECT_TRUE(std::holds_alternative<channel::KeyEvent>(*channel::decodeToPage(message)));
    EXPECT_TRUE(std::holds_alternative<channel::PanelCall>(*channel::decodeToPage(panelMessage)));
    EXPECT_FALSE(channel::decodeToPage(channel::encodeConsumed(77)));
}

TEST(ChannelMessage, DispatchedPressesRoundTripAndMalformedOnesAreRefused)
{
    // Both times exceed 32 bits: cut to that width, 5000000123 would come back as 705032827.
    const channel::Dispatched press {5'000'000'123, 5'000'004'567};
    const std::string message = channel::encode(press);
    const auto back = channel::decodeDispatched(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tie(back->arrival, back->dispatched), std::tie(press.arrival, press.dispatched));
    std::string negative = message;
    // Byte 16 is the top byte of the second time, so 0xFF makes it negative.
    negative[16] = static_cast<char>(0xFF);
    for (const std::string& bad :
        {message.substr(0, 16), message + "x", negative, channel::encodeConsumed(3)})
        EXPECT_FALSE(channel::decodeDispatched(bad)) << bad.size();
    EXPECT_FALSE(channel::decodeConsumed(message));
}
