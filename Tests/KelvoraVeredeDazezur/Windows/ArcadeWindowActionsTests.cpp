// The arcade window's actions as the menus, the shortcuts and the session bus reach them: through the
// application's action of the same name, on the active window, and never on a window that is gone.
#include <KelvoraVeredeDazezur/Windows/ArcadeWindow.h>
#include <KelvoraVeredeDazezur/Windows/ShortcutsWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using kelvora::ArcadeWindow;
using kelvora::RenderingChoice;
using kelvora::Settings;

namespace {

// Runs a real arcade window on a private GtkApplication and checks which actions, shortcuts and
// menus the application offers. SetUp wires counting lambdas into the window's handlers, and the
// tests trigger actions by name and read the counters. The C++ window object and the GtkWindow it
// wraps have separate lifetimes here, so a test can drop the first and still send actions to the
// second. TearDown releases whatever SetUp managed to create.
class ArcadeWindowActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static runs GTK's initialisation once per process; later tests reuse the stored
        // result.
        static const bool displayOpen = gtk_init_check();
        ASSERT_TRUE(displayOpen) << "no display: run the page tests under xvfb-run -a";
        // No application ID: no bus, no other instance; registered, so that it may have windows.
        application_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
        ArcadeWindow::installMenus(application_);
        folder_ = g_dir_make_tmp("kelvora-actions-XXXXXX", nullptr);
        // This must pass before the next line, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(folder_, nullptr);
        settings_ = std::make_unique<Settings>(std::string(folder_) + "/settings.ini");

        ArcadeWindow::Handlers handlers;
        handlers.togglePanel = [this] { ++toggled; };
        handlers.openStickControls = [this] { ++stickControls; };
        handlers.toggleHistory = [this] { ++historyToggled; };
        window_ = std::make_unique<ArcadeWindow>(
            application_, *settings_, "about:blank", RenderingChoice::cpu, std::move(handlers));
        // The extra reference keeps the GtkWindow valid after window_ is reset, which TearDown and
        // the test of the gone window both rely on.
        gtkWindow_ = GTK_WINDOW(g_object_ref(window_->window()));
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion stops SetUp early, hence the null checks below. The
        // GtkWindow is destroyed first, then the fixture's own reference is dropped.
        window_.reset();
        if (gtkWindow_) {
            gtk_window_destroy(gtkWindow_);
            g_object_unref(gtkWindow_);
        }
        if (application_) g_object_unref(application_);
        if (folder_) {
            std::filesystem::remove_all(folder_);
            g_free(folder_);
        }
    }

    void activate(const char* action)
    {
        // Takes the bare name, without the "app." prefix that the shortcut table uses.
        g_action_group_activate_action(G_ACTION_GROUP(application_), action, nullptr);
    }

    int toggled = 0;
    int stickControls = 0;
    int historyToggled = 0;
    std::unique_ptr<ArcadeWindow> window_;
    GtkWindow* gtkWindow_ = nullptr;
    GtkApplication* application_ = nullptr;

private:
    gchar* folder_ = nullptr;
    std::unique_ptr<Settings> settings_;
};

TEST_F(ArcadeWindowActions, TheApplicationsActionsReachTheActiveWindowsHandlers)
{
    // Without an active window the actions would have no target, and the counts below would fail
    // for the wrong reason.
    ASSERT_EQ(gtk_application_get_active_window(application_), gtkWindow_);
    activate("toggle-controller-debug");
    EXPECT_EQ(toggled, 1);
    activate("stick-controls");
    EXPECT_EQ(stickControls, 1);
    activate("toggle-controller-debug");
    EXPECT_EQ(toggled, 2);
    activate("toggle-input-history");
    EXPECT_EQ(historyToggled, 1);
    // Still 2 from the two earlier activations: the history action must not reach the panel's
    // handler.
    EXPECT_EQ(toggled, 2);
    // The window has them under its own prefix too, as its menu items and shortcuts find them.
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(gtkWindow_), "arcade.stick-controls", nullptr));
    EXPECT_EQ(stickControls, 2);
}

TEST_F(ArcadeWindowActions, EachActionHasItsShortcut)
{
    struct Case {
        const char* action;
        const char* keys;
    };
    const Case cases[] = {
        {"app.toggle-controller-debug", "F1"},
        {"app.stick-controls", "<Control>comma"},
        {"app.copy", "<Control>c"},
        {"app.paste-as-plain-text", "<Control><Shift><Alt>v"},
        {"app.quit", "<Control>q"},
        {"app.close", "<Control>w"},
        {"app.fullscreen", "F11"},
        {"app.back", "<Alt>Left"},
        {"app.open-arcade", "<Alt>Home"},
        {"app.reload", "<Control>r"},
        {"app.shortcuts", "<Control>question"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.action);
        gchar** accels = gtk_application_get_accels_for_action(application_, item.action);
        ASSERT_NE(accels, nullptr);
        // An action with no shortcut yields an array holding just the terminating null, which must
        // not be parsed.
        ASSERT_NE(accels[0], nullptr);
        guint key = 0, expectedKey = 0;
        GdkModifierType mods {}, expectedMods {};
        // Both strings are parsed because one shortcut can be spelled in several ways, for example
        // with its modifiers in another order. Only the action's first shortcut is compared.
        ASSERT_TRUE(gtk_accelerator_parse(accels[0], &key, &mods));
        ASSERT_TRUE(gtk_accelerator_parse(item.keys, &expectedKey, &expectedMods));
        EXPECT_EQ(key, expectedKey);
        EXPECT_EQ(mods, expectedMods);
        g_strfreev(accels);
    }
}

TEST_F(ArcadeWindowActions, AWindowWhoseArcadeWindowIsGoneDoesNothing)
{
    // Only the C++ object goes; the fixture's reference keeps gtkWindow_ usable below.
    window_.reset();
    activate("toggle-controller-debug");
    activate("stick-controls");
    activate("copy");
    // False means that GTK found no such action from this widget.
    EXPECT_FALSE(
        gtk_widget_activate_action(GTK_WIDGET(gtkWindow_), "arcade.toggle-controller-debug", nullptr));
    EXPECT_EQ(toggled, 0);
    EXPECT_EQ(stickControls, 0);
}

// The Keyboard Shortcuts window lists what the table sets, every entry once, under its section.
TEST_F(ArcadeWindowActions, TheShortcutsWindowListsEveryShortcut)
{
    const std::string description = kelvora::shortcutsWindowDescription();
    GtkBuilder* builder = gtk_builder_new_from_string(description.c_str(), -1);
    ASSERT_TRUE(GTK_IS_SHORTCUTS_WINDOW(gtk_builder_get_object(builder, "window")));
    std::vector<std::string> listed;
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* item = objects; item; item = item->next) {
        // The builder also returns the window and other objects that are not shortcuts.
        if (!GTK_IS_SHORTCUTS_SHORTCUT(item->data)) continue;
        gchar* title = nullptr;
        // g_object_get hands back a copy of the title, so it is freed once the vector has its own.
        g_object_get(item->data, "title", &title, nullptr);
        listed.emplace_back(title);
        g_free(title);
    }
    // Frees the list cells alone; the objects still belong to the builder.
    g_slist_free(objects);
    std::vector<std::string> expected;
    for (const kelvora::Shortcut& shortcut : kelvora::shortcuts)
        expected.emplace_back(shortcut.title);
    // Sorting makes order irrelevant but keeps duplicates, so A, A, B would not match A, B.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // GTK holds its own reference to a toplevel window, so releasing the builder alone would leave
    // it alive.
    gtk_window_destroy(GTK_WINDOW(gtk_builder_get_object(builder, "window")));
    g_object_unref(builder);
}

// No menus of another platform's: no menu bar, no Hide, no Minimize (the desktop does those).
TEST_F(ArcadeWindowActions, TheApplicationHasNoHideOrMinimize)
{
    for (const char* action : {"hide", "minimize"})
        EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(application_), action)) << action;
    EXPECT_EQ(gtk_application_get_menubar(application_), nullptr);
}

} // namespace
