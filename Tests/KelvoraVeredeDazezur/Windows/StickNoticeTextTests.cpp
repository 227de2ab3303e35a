// What the stick notice says for each stick status and install kind.
#include <gtest/gtest.h>

#include <CorvaneUSB/UsbHost.h>
#include <KelvoraVeredeDazezur/Windows/StickNoticeText.h>

#include <string>

namespace kelvora {
namespace {

using corvane::StickStatus;
using corvane::UsbErrorCode;
using Kind = StickNoticeInstall::Kind;

// Checks the text StickNoticeText::forStatus() builds from a stick status and an install. A
// permission error is tried with each install kind, since the kind decides which commands are
// offered and what the log line says. A busy stick must give a notice without commands, and the
// remaining statuses must give none. The constants here are the shared input and the command lines
// that several expected results have in common.
const StickStatus noPermission
    = StickStatus::error("cannot open the stick: permission denied", UsbErrorCode::notPrivileged);
const std::string reload = "sudo udevadm control --reload";
// The vendor id is the 2dc8 that also appears in the stick's name, 8BitDo Arcade Stick
// (2dc8:2004), so the trigger is limited to that vendor's USB devices.
const std::string trigger = "sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=2dc8";

// Joins title, paragraphs, commands and closing, so a phrase can be looked for without fixing
// which part holds it. The line breaks keep a phrase from matching across two parts. The log line
// is left out, so a match never comes from there.
std::string allOf(const StickNoticeText& text)
{
    std::string all = text.title;
    for (const std::string& part : text.paragraphs)
        all += "\n" + part;
    for (const std::string& part : text.commands)
        all += "\n" + part;
    return all + "\n" + text.closing;
}

TEST(StickNoticeText, noPermissionSaysWhatToDoForHowThisCopyWasInstalled)
{
    struct Case {
        StickNoticeInstall install;
        std::vector<std::string> commands;
        const char* says; // in the paragraphs
        // Null where the exact log line is not compared; the single-line check still applies.
        const char* logLine;
    };
    // With the rule already installed there is nothing to copy, so commands is empty and the
    // advice is to replug. The other kinds expect three commands, which differ only in the source
    // path of cp. In the quoted path, it's becomes it'\''s: the quote is closed, an escaped
    // apostrophe follows, and the quote is opened again.
    const Case cases[] = {
        {{Kind::package, "/usr/lib/udev/rules.d/70-kelvora-arcade.rules"}, {},
            "Unplug the stick and plug it in again.",
            "stick notice: no permission to open the stick; the rule is installed "
            "(/usr/lib/udev/rules.d/70-kelvora-arcade.rules): unplug the stick and plug it in again"},
        {{Kind::copiedRule, "/etc/udev/rules.d/70-kelvora-arcade.rules"}, {},
            "Unplug the stick and plug it in again.",
            "stick notice: no permission to open the stick; the rule is installed "
            "(/etc/udev/rules.d/70-kelvora-arcade.rules): unplug the stick and plug it in again"},
        {{Kind::sourceTree, "/src/kelvora/packaging/udev/70-kelvora-arcade.rules"},
            {"sudo cp /src/kelvora/packaging/udev/70-kelvora-arcade.rules /etc/udev/rules.d/", reload,
                trigger},
            "Copy the rule /src/kelvora/packaging/udev/70-kelvora-arcade.rules into /etc/udev/rules.d",
            "stick notice: no permission to open the stick; copy "
            "/src/kelvora/packaging/udev/70-kelvora-arcade.rules into /etc/udev/rules.d and reload udev's "
            "rules"},
        {{Kind::cmakeInstall, "/usr/local/lib/udev/rules.d/70-kelvora-arcade.rules"},
            {"sudo cp /usr/local/lib/udev/rules.d/70-kelvora-arcade.rules /etc/udev/rules.d/", reload,
                trigger},
            "Copy the rule /usr/local/lib/udev/rules.d/70-kelvora-arcade.rules into /etc/udev/rules.d",
            "stick notice: no permission to open the stick; copy "
            "/usr/local/lib/udev/rules.d/70-kelvora-arcade.rules into /etc/udev/rules.d and reload udev's "
            "rules"},
        // A path a shell would split or expand is quoted in the command, as typed.
        {{Kind::sourceTree, "/home/pat/my games/it's/packaging/udev/70-kelvora-arcade.rules"},
            {"sudo cp '/home/pat/my games/it'\\''s/packaging/udev/70-kelvora-arcade.rules' "
             "/etc/udev/rules.d/",
                reload, trigger},
            "Copy the rule /home/pat/my games/it's/packaging/udev/70-kelvora-arcade.rules into", nullptr},
        {{Kind::unknown, "packaging/udev/70-kelvora-arcade.rules"},
            {"sudo cp packaging/udev/70-kelvora-arcade.rules /etc/udev/rules.d/", reload, trigger},
            "Copy the rule packaging/udev/70-kelvora-arcade.rules (from Kelvora Arcade's source) into",
            nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install.rulePath);
        const std::optional<StickNoticeText> text = StickNoticeText::forStatus(noPermission, c.install);
        // Guards the dereferences below; a missing notice ends the whole test, not just this case.
        ASSERT_TRUE(text);
        EXPECT_EQ(text->problem, StickNoticeText::Problem::noPermission);
        EXPECT_EQ(text->title, "Kelvora Arcade may not open the stick");
        // Compares the whole list, so order counts: the rule has to be copied before udev reloads
        // its rules, and reloaded before the trigger applies them to a stick already plugged in.
        EXPECT_EQ(text->commands, c.commands);
        EXPECT_NE(allOf(*text).find(c.says), std::string::npos) << allOf(*text);
        if (c.logLine) {
            EXPECT_EQ(text->logLine, c.logLine);
        }
        // Checked for every case, including those whose exact log line is not given.
        EXPECT_EQ(text->logLine.find('\n'), std::string::npos);
        EXPECT_NE(text->closing.find("goes away by itself"), std::string::npos);
    }
}

TEST(StickNoticeText, aStickAnotherProgramHoldsNamesWhatUsuallyHoldsIt)
{
    // The install is one that has its rule in place; what is expected below concerns the program
    // holding the stick, not the rule.
    const std::optional<StickNoticeText> text
        = StickNoticeText::forStatus(StickStatus::busy("8BitDo Arcade Stick (2dc8:2004)"),
            {Kind::package, StickNoticeInstall::packagedRule});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->problem, StickNoticeText::Problem::busy);
    EXPECT_EQ(text->title, "Another program is using the stick");
    EXPECT_TRUE(text->commands.empty());
    // Each fragment is searched for on its own, so the wording between them may change without
    // failing the test. The device name has to reach the text exactly as it was given to busy().
    for (const char* named : {"8BitDo Arcade Stick (2dc8:2004) is held by another program", "Steam",
             "emulator", "virtual machine", "--record", "every 5 seconds", "xpad) is not the cause"})
        EXPECT_NE(allOf(*text).find(named), std::string::npos) << named;
    EXPECT_EQ(text->logLine, "stick notice: 8BitDo Arcade Stick (2dc8:2004) is held by another program");
}

TEST(StickNoticeText, otherStatusesNeedNoNotice)
{
    const StickNoticeInstall install {Kind::sourceTree, "/src/packaging/udev/70-kelvora-arcade.rules"};
    // The first two are not errors. The errors carry another code or none, so each differs from
    // the permission problem in the one value that matters, UsbErrorCode::notPrivileged.
    const StickStatus statuses[] = {StickStatus::searching(), StickStatus::connected("8BitDo Arcade Stick"),
        StickStatus::error("cannot open the stick: the device is gone (unplugged)", UsbErrorCode::noDevice),
        StickStatus::error("interface 0 has no IN+OUT endpoint pair"),
        // The words alone do not make it a permission problem: the code does.
        StickStatus::error("cannot open the stick: permission denied")};
    for (const StickStatus& status : statuses) {
        SCOPED_TRACE(status.text);
        EXPECT_FALSE(StickNoticeText::forStatus(status, install));
    }
}

} // namespace
} // namespace kelvora
