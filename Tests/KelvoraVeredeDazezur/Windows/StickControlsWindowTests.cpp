// The Stick Controls window and the stick: the rows of held controls, lit also for what is held when
// it opens, and the row a press on the stick selects.
#include "StickControlsWindowTest.h"

using corvane::ControlSet;
using corvane::StickControl;
using kelvora::StickControlsWindow;
using kelvora::testing::labelProblem;
using kelvora::testing::StickControlsWindowTest;

namespace {

TEST_F(StickControlsWindowTest, HeldControlsLightUpTheirRows)
{
    auto window = open();
    const std::vector<ControlSet> reports {{StickControl::a, StickControl::left}, {StickControl::left},
        {StickControl::rt, StickControl::sync, StickControl::right}, {}};
    for (const ControlSet& pressed : reports) {
        window->showPressed(pressed);
        for (const StickControl control : StickControl::allCases)
            EXPECT_EQ(gtk_widget_has_css_class(
                          GTK_WIDGET(row(*window, control)), StickControlsWindow::pressedClass),
                pressed.contains(control))
                << control.name();
    }
}

// As the application opens it: with the controls held already, before it is shown.
TEST_F(StickControlsWindowTest, ControlsHeldWhenItOpensAreLitAndSelectNothing)
{
    auto window = std::make_unique<StickControlsWindow>(nullptr, std::nullopt, handlers());
    const ControlSet held {StickControl::b, StickControl::up};
    window->showPressed(held);
    window->present();
    for (const StickControl control : StickControl::allCases)
        EXPECT_EQ(
            gtk_widget_has_css_class(GTK_WIDGET(row(*window, control)), StickControlsWindow::pressedClass),
            held.contains(control))
            << control.name();
    EXPECT_EQ(selectedRow(*window), row(*window, StickControl::a));
    // Held on, it is not pressed again: only a new press selects.
    window->showPressed({StickControl::b, StickControl::up, StickControl::x});
    EXPECT_EQ(selectedRow(*window), row(*window, StickControl::x));
}

TEST_F(StickControlsWindowTest, APressOnTheStickSelectsItsRowAndTakesTheFocus)
{
    auto window = open();
    struct Step {
        const char* what;
        ControlSet pressed;
        StickControl selected;
    };
    const Step steps[] = {
        {"B pressed", {StickControl::b}, StickControl::b},
        {"Right pressed with B held", {StickControl::b, StickControl::right}, StickControl::right},
        {"Right let go", {StickControl::b}, StickControl::right},
        {"all let go", {}, StickControl::right},
        {"LT and Y in one report: the first in the list", {StickControl::lt, StickControl::y},
            StickControl::y},
        {"B pressed again", {StickControl::b}, StickControl::b},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        window->showPressed(step.pressed);
        EXPECT_EQ(selectedRow(*window), row(*window, step.selected));
        EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window->window())), GTK_WIDGET(row(*window, step.selected)));
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName))),
            keyPosition(corvane::KeyMap::standard().key(step.selected)));
    }

    // A row waiting for a key keeps waiting, whatever the stick does meanwhile.
    g_signal_emit_by_name(
        part(*window, StickControlsWindow::controlsName), "row-activated", row(*window, StickControl::b));
    window->showPressed({StickControl::a});
    EXPECT_EQ(selectedRow(*window), row(*window, StickControl::b));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: press a key\u2026"), "");
    EXPECT_TRUE(pressKey(*window, GDK_KEY_q));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().map.key(StickControl::b), corvane::ArcadeKey(corvane::ArcadeKey::q));

    // Closed, it keeps lighting rows, and a press selects nothing.
    gtk_window_close(window->window());
    window->showPressed({StickControl::menu});
    EXPECT_TRUE(gtk_widget_has_css_class(
        GTK_WIDGET(row(*window, StickControl::menu)), StickControlsWindow::pressedClass));
    EXPECT_EQ(selectedRow(*window), row(*window, StickControl::b));
}

} // namespace
