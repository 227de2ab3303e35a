// Keys pressed in the Stick Controls window: the ones a selected row takes at once, the ones it takes
// after Enter, and Escape, which cancels a row waiting for a key and is given from the list of keys.
#include "StickControlsWindowTest.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::StickControl;
using kelvora::StickControlsWindow;
using kelvora::testing::labelProblem;
using kelvora::testing::StickControlsWindowTest;

namespace {

TEST_F(StickControlsWindowTest, EscapeCancelsTheKeyBeingWaitedForAndTheKeyListGivesIt)
{
    auto window = open();
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    GtkWidget* rowY = GTK_WIDGET(row(*window, StickControl::y));
    gtk_list_box_select_row(list, GTK_LIST_BOX_ROW(rowY));
    gtk_widget_grab_focus(rowY);

    // Enter on a row: it waits for any key, and says so.
    g_signal_emit_by_name(list, "row-activated", rowY);
    EXPECT_EQ(labelProblem(rowY, "Y: press a key\u2026"), "");
    EXPECT_TRUE(pressKey(*window, GDK_KEY_Escape));
    EXPECT_EQ(labelProblem(rowY, "Y: c"), "");
    // Not waiting, the row leaves Escape to the window, which closes on it.
    EXPECT_FALSE(pressKey(*window, GDK_KEY_Escape));
    EXPECT_TRUE(changes.empty());

    gtk_drop_down_set_selected(
        GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName)), keyPosition(ArcadeKey::escape));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().map.key(StickControl::y), ArcadeKey(ArcadeKey::escape));
    EXPECT_EQ(labelProblem(rowY, "Y: Escape"), "");
}

TEST_F(StickControlsWindowTest, ASelectedRowTakesAKeyAtOnceOrAfterEnter)
{
    struct Case {
        const char* what;
        bool enterFirst;
        guint keyval;
        bool taken; // the window keeps the key from its widgets
        std::optional<ArcadeKey> key; // Y's key after it; nothing: Y keeps c
    };
    const Case cases[] = {
        {"a letter", false, GDK_KEY_q, true, ArcadeKey::q},
        {"F5", false, GDK_KEY_F5, true, ArcadeKey::f5},
        {"an arrow moves in the list", false, GDK_KEY_Down, false, std::nullopt},
        {"Tab moves on", false, GDK_KEY_Tab, false, std::nullopt},
        {"an arrow after Enter", true, GDK_KEY_Up, true, ArcadeKey::arrowUp},
        {"Enter after Enter", true, GDK_KEY_Return, true, ArcadeKey::enter},
        {"Escape after Enter cancels", true, GDK_KEY_Escape, true, std::nullopt},
        {"F1, never sent to the page, cancels", true, GDK_KEY_F1, true, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        changes.clear();
        written.clear();
        auto window = open();
        auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
        GtkWidget* rowY = GTK_WIDGET(row(*window, StickControl::y));
        gtk_list_box_select_row(list, GTK_LIST_BOX_ROW(rowY));
        gtk_widget_grab_focus(rowY);
        if (item.enterFirst) g_signal_emit_by_name(list, "row-activated", rowY);
        EXPECT_EQ(pressKey(*window, item.keyval), item.taken);
        if (item.key) {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes.back().map.key(StickControl::y), item.key);
        } else {
            EXPECT_TRUE(changes.empty());
        }
        EXPECT_EQ(labelProblem(rowY, "Y: " + (item.key ? kelvora::Settings::keyName(*item.key) : "c")), "");
    }
}

TEST_F(StickControlsWindowTest, ChoosingAnotherRowGivesUpWaiting)
{
    auto window = open();
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    gtk_list_box_select_row(list, row(*window, StickControl::up));
    g_signal_emit_by_name(list, "row-activated", row(*window, StickControl::up));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::up)), "Up: press a key\u2026"), "");
    gtk_list_box_select_row(list, row(*window, StickControl::down));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::up)), "Up: ArrowUp"), "");
    EXPECT_TRUE(changes.empty());
}

} // namespace
