// The notice's widget over a stand-in for the web view: shown with a text, gone without one, and
// "Play without the stick" keeping it away until its text changes.
#include <gtest/gtest.h>

#include <CorvaneUSB/UsbHost.h>
#include <KelvoraVeredeDazezur/Windows/StickNotice.h>

#include <string>

namespace kelvora {
namespace {

using corvane::StickStatus;
using Kind = StickNoticeInstall::Kind;

GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text)
{
    if (GTK_IS_BUTTON(root)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(root));
        if (label && text == label) return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = buttonLabelled(child, text)) return found;
    return nullptr;
}

TEST(StickNotice, coversThePageWhileThereIsSomethingToDoAndTheDismissalLastsUntilItChanges)
{
    static const bool displayOpen = gtk_init_check();
    ASSERT_TRUE(displayOpen) << "no display: run the page tests under xvfb-run -a";
    const StickNoticeInstall install {Kind::sourceTree, "/src/packaging/udev/70-kelvora-arcade.rules"};
    const auto noPermission = StickNoticeText::forStatus(
        StickStatus::error("cannot open the stick: permission denied", corvane::UsbErrorCode::notPrivileged),
        install);
    const auto busy
        = StickNoticeText::forStatus(StickStatus::busy("8BitDo Arcade Stick (2dc8:2004)"), install);

    StickNotice notice;
    GtkWidget* page = gtk_label_new("the arcade");
    GtkWidget* overlay = notice.over(page);
    EXPECT_EQ(gtk_widget_get_parent(page), overlay);
    EXPECT_FALSE(notice.shown());

    notice.show(noPermission);
    EXPECT_TRUE(notice.shown());
    GtkWidget* dismiss = buttonLabelled(overlay, "_Play without the stick");
    ASSERT_NE(dismiss, nullptr);
    g_signal_emit_by_name(dismiss, "clicked");
    EXPECT_FALSE(notice.shown());
    notice.show(noPermission); // the bridge's retry finds the same problem: it stays away
    EXPECT_FALSE(notice.shown());
    notice.show(busy); // a new problem shows it again
    EXPECT_TRUE(notice.shown());
    EXPECT_EQ(notice.text(), busy);
    notice.show(std::nullopt); // claimed
    EXPECT_FALSE(notice.shown());
    notice.show(noPermission); // and a problem after the claim is shown again
    EXPECT_TRUE(notice.shown());
}

} // namespace
} // namespace kelvora
