// The notice's words for no permission (by install kind) and for a stick another program holds.
#include "StickNoticeText.h"

#include <CorvaneUSB/UsbHost.h>

namespace kelvora {

namespace {

// Turns a stick status and the facts of the install into the words of a notice. forStatus picks
// one of two builders: busy for a stick that is held elsewhere, noPermission for an open that was
// refused. Each builder fills a whole text, with a one-line form for the log, and both end their
// closing with the sentence below. In noPermission the rule's place decides between replugging and
// a list of commands, whose path goes through shellWord.
constexpr const char* goesAway = "This notice goes away by itself once Kelvora Arcade has the stick.";
// udev reads the rules again, then applies them to the vendor's devices plugged in now.
constexpr const char* reloadCommand = "sudo udevadm control --reload";
constexpr const char* triggerCommand
    = "sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=2dc8";

// With a rule in place this returns before a command is added, so commands stays empty: udev
// applies rules when a device appears, and replugging is enough. Otherwise the player gets three
// commands to type.
StickNoticeText noPermission(const StickNoticeInstall& install)
{
    StickNoticeText text;
    text.problem = StickNoticeText::Problem::noPermission;
    text.title = "Kelvora Arcade may not open the stick";
    if (install.ruleInPlace()) {
        text.paragraphs.push_back(std::string("The udev rule that lets you use the stick is installed (")
            + install.rulePath + "), but the stick was plugged in before the rule applied to it.");
        text.paragraphs.push_back("Unplug the stick and plug it in again.");
        text.closing = std::string("The rule gives the stick to the person at this computer's seat: from a "
                                   "remote login it stays closed. ")
            + goesAway;
        text.logLine = "stick notice: no permission to open the stick; the rule is installed ("
            + install.rulePath + "): unplug the stick and plug it in again";
        return text;
    }
    text.paragraphs.push_back("Linux gives USB devices to root only, until a udev rule gives the stick to "
                              "you. This copy of Kelvora Arcade was not installed with its rule.");
    const char* where
        = install.kind == StickNoticeInstall::Kind::unknown ? " (from Kelvora Arcade's source)" : "";
    text.paragraphs.push_back(std::string("Copy the rule ") + install.rulePath + where + " into "
        + StickNoticeInstall::rulesFolder + ", then have udev apply it to the stick:");
    // The order matters: trigger replays device events against the rules udev has loaded, so the
    // copy and the reload must come first. The slash after the folder makes cp fail if the folder
    // is missing, instead of creating a file of that name.
    text.commands = {"sudo cp " + StickNoticeText::shellWord(install.rulePath) + " "
            + StickNoticeInstall::rulesFolder + "/",
        reloadCommand, triggerCommand};
    text.closing = std::string("The rule covers the 8BitDo Arcade Stick for Xbox only (2dc8:2004 and "
                               "2dc8:2005). ")
        + goesAway;
    text.logLine = "stick notice: no permission to open the stick; copy " + install.rulePath + " into "
        + StickNoticeInstall::rulesFolder + " and reload udev's rules";
    return text;
}

StickNoticeText busy(const std::string& label)
{
    StickNoticeText text;
    text.problem = StickNoticeText::Problem::busy;
    text.title = "Another program is using the stick";
    text.paragraphs.push_back(label + " is held by another program, so Kelvora Arcade cannot claim it.");
    // With libusb's auto-detach the kernel's own gamepad driver is let go of by itself: only a program
    // that opened the stick's USB node (usbfs) holds it this way.
    text.paragraphs.push_back("That is usually Steam, a game or emulator that reads USB controllers itself, "
                              "a virtual machine the stick is passed to, or another Kelvora Arcade started "
                              "with --record. Close it, or have it let go of the stick: Kelvora Arcade tries "
                              "again every 5 seconds.");
    text.closing = std::string("The system's own gamepad driver (xpad) is not the cause: Kelvora Arcade "
                               "takes the stick from it by itself. ")
        + goesAway;
    text.logLine = "stick notice: " + label + " is held by another program";
    return text;
}

// An allow-list: a character left out, such as a space, $, ~ or a byte outside ASCII, only costs a
// pair of quotes, while a shell-special one added here would reach the shell bare.
bool plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.'
        || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '=';
}

} // namespace

std::optional<StickNoticeText> StickNoticeText::forStatus(
    const corvane::StickStatus& status, const StickNoticeInstall& install)
{
    using Case = corvane::StickStatus::Case;
    if (status.kind == Case::busy) return busy(status.text);
    // The code is checked as well as the kind, because other errors are not cured by a udev rule;
    // they fall through to nullopt.
    if (status.kind == Case::error && status.code == corvane::UsbErrorCode::notPrivileged)
        return noPermission(install);
    return std::nullopt;
}

// A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: /tmp/it's becomes '/tmp/it'\''s'. An empty path is not plain
// and becomes '', which the shell still sees as one argument.
std::string StickNoticeText::shellWord(const std::string& path)
{
    bool plainWord = !path.empty();
    for (char c : path)
        plainWord = plainWord && plain(c);
    if (plainWord) return path;
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace kelvora
