// What the player asks of the arcade window, in a real WebKitGTK web view: the header bar's Back and
// Reload, a load the player asked for that fails (shown, with Back, even over a running arcade, while a
// link of the page's own that fails leaves the game), fullscreen, and the names a screen reader hears.
#include "ArcadeWindowFixture.h"

#include <adwaita.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <string>

using kelvora::testing::ArcadeWindowTest;

namespace {

// The first widget under `root` (itself included) whose type is `type`.
GtkWidget* find(GtkWidget* root, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = find(child, type)) return found;
    return nullptr;
}

GtkWidget* withTooltip(GtkWidget* root, const char* tooltip)
{
    const char* text = gtk_widget_get_tooltip_text(root);
    if (text && std::string(text) == tooltip) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = withTooltip(child, tooltip)) return found;
    return nullptr;
}

class ArcadeWindowNavigation : public ArcadeWindowTest {
protected:
    // The header bar's button of that name can be pressed (its action is enabled).
    bool enabled(const char* button)
    {
        GtkWidget* found = withTooltip(GTK_WIDGET(window_->window()), button);
        return found && gtk_widget_get_sensitive(found);
    }
    void activate(const char* action)
    {
        ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window_->window()), action, nullptr)) << action;
    }
};

} // namespace

TEST_F(ArcadeWindowNavigation, BackAndReloadAnswerThePlayer)
{
    EXPECT_FALSE(enabled("Back")) << "nothing to go back to yet";
    evaluate("location.href = '/level-2'");
    ASSERT_TRUE(runUntil([&] { return loaded == 2; }));
    ASSERT_TRUE(runUntil([&] { return enabled("Back"); }));

    activate("arcade.reload");
    ASSERT_TRUE(runUntil([&] { return loaded == 3; }));
    EXPECT_EQ(uri(), server.url("/level-2"));

    activate("arcade.back");
    ASSERT_TRUE(runUntil([&] { return loaded == 4; }));
    EXPECT_EQ(uri(), server.url("/game"));
}

// The page's own link that goes nowhere leaves the game as it is; the same address asked for by the
// player (another launch's --url) is answered with the error page, whose Back returns to the game. A
// port the web engine refuses is a failure too, not a blank window.
TEST_F(ArcadeWindowNavigation, ALoadThePlayerAskedForThatFailsIsShownWithBack)
{
    const std::string refused = "http://127.0.0.1:6000/";
    evaluate("location.href = '" + refused + "'");
    // WebKit turns a page's own link to that port down without a load; a second is time enough for one.
    const gint64 settled = g_get_monotonic_time() + G_USEC_PER_SEC;
    runUntil([&] { return g_get_monotonic_time() > settled && !webkit_web_view_is_loading(view()); });
    EXPECT_EQ(evaluate("document.title"), "game") << "a failed link of the page leaves the game";

    window_->load(refused);
    ASSERT_TRUE(errorPageUp());
    EXPECT_NE(shown().find("The arcade could not be loaded"), std::string::npos) << shown();
    ASSERT_EQ(evaluate("String(!!document.getElementById('back'))"), "true");

    evaluate("document.getElementById('back').click()");
    ASSERT_TRUE(runUntil([&] { return evaluate("document.title") == "game"; }));
    EXPECT_EQ(uri(), server.url("/game"));
}

TEST_F(ArcadeWindowNavigation, TheHeaderBarHidesInFullscreenAndComesBackAtTheTopEdge)
{
    GtkWindow* window = window_->window();
    ASSERT_TRUE(window_->headerBarShown());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_X11_DISPLAY(display)
        && !gdk_x11_screen_supports_net_wm_hint(
            gdk_x11_display_get_screen(display), "_NET_WM_STATE_FULLSCREEN"))
        GTEST_SKIP() << "no window manager makes windows fullscreen on this X server";
    activate("arcade.fullscreen");
    ASSERT_TRUE(runUntil([&] { return gtk_window_is_fullscreen(window); }))
        << "the display server did not make the window fullscreen";
    EXPECT_FALSE(window_->headerBarShown());
    activate("arcade.fullscreen");
    ASSERT_TRUE(runUntil([&] { return !gtk_window_is_fullscreen(window); }));
    EXPECT_TRUE(window_->headerBarShown());
}

TEST_F(ArcadeWindowNavigation, EveryControlOfTheWindowHasOneName)
{
    GtkWidget* root = GTK_WIDGET(window_->window());
    gtk_test_accessible_assert_role(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_ROLE_WINDOW);
    EXPECT_EQ(find(root, GTK_TYPE_POPOVER_MENU_BAR), nullptr) << "no menu bar: the header bar's menu instead";
    GtkWidget* header = find(root, ADW_TYPE_HEADER_BAR);
    ASSERT_NE(header, nullptr);
    // Back, Reload and the main menu: icons, each named once, by its label (the tooltip says the same to
    // the sighted, and is not read out as a second name).
    for (const char* name : {"Back", "Reload", "Main Menu"}) {
        SCOPED_TRACE(name);
        GtkWidget* button = withTooltip(header, name);
        ASSERT_NE(button, nullptr);
        char* wrong
            = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name);
        EXPECT_EQ(wrong, nullptr) << wrong;
        g_free(wrong);
    }
}
