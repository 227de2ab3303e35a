// The panel's updates through the delivery: as values on the channel, in their order, and evaluated
// when one is too long for it.
#include "DeliveryFixture.h"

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
    EXPECT_EQ(expected[0], PanelScript::visibility(true));
    EXPECT_EQ(expected[2], PanelScript::status(hostile));
    EXPECT_EQ(expected[4], PanelScript::notice(withNul));
    EXPECT_EQ(expected[6], PanelScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one}));
    EXPECT_EQ(expected[8], PanelScript::hits(hits));
    EXPECT_EQ(expected[10], PanelScript::visibility(false));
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
    EXPECT_EQ(evaluated(), (Strings {PanelScript::notice(longText)}));
    EXPECT_EQ(received(), Strings {});
    completeEvaluations();
    EXPECT_EQ(received(), (Strings {"up x"}));
    EXPECT_TRUE(delivery->channelInUse());
}
