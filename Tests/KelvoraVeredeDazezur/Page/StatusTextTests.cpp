// The stick's status as the panel and the log say it.
#include <KelvoraVeredeDazezur/Page/StatusText.h>

#include <gtest/gtest.h>

using corvane::StickStatus;
using kelvora::statusText;

// The "stick: " shown before these texts in the panel and the log is not part of them. Searching
// has a fixed text; the other three put the caller's detail, unchanged, after the dash.
TEST(StatusText, EachStatusAsThePanelSaysIt)
{
    EXPECT_EQ(statusText(StickStatus::searching()),
        "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)");
    EXPECT_EQ(statusText(StickStatus::connected("8BitDo Arcade Stick 2dc8:2004")),
        "CONNECTED \u2014 8BitDo Arcade Stick 2dc8:2004");
    EXPECT_EQ(statusText(StickStatus::busy("pad")), "BUSY (another program holds it) \u2014 pad");
    EXPECT_EQ(
        statusText(StickStatus::error("open failed: 0xe00002c5")), "ERROR \u2014 open failed: 0xe00002c5");
}
