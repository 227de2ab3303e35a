// The Stick Controls window as the player sees it and a screen reader tells it: the rows of held
// controls, the names of every part, and a row waiting for a key.
#include "StickControlsWindowTest.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

using corvane::ControlSet;
using corvane::KeyMap;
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
        for (std::size_t index = 0; index < StickControl::count; ++index) {
            const StickControl control(static_cast<StickControl::Case>(index));
            EXPECT_EQ(gtk_widget_has_css_class(
                          GTK_WIDGET(row(*window, control)), StickControlsWindow::pressedClass),
                pressed.contains(control))
                << control.name();
        }
    }
}

TEST_F(StickControlsWindowTest, EveryPartHasAName)
{
    auto window = open("https://arcade.example");
    const KeyMap standard = KeyMap::standard();
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control(static_cast<StickControl::Case>(index));
        const std::string expected
            = std::string(control.name()) + ": " + kelvora::Settings::keyName(*standard.key(control));
        EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, control)), expected), "");
    }
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: Space"), "");
    const std::pair<const char*, const char*> parts[] = {
        {StickControlsWindow::scopeName, "Scope"},
        {StickControlsWindow::controlsName, "Stick controls"},
        {StickControlsWindow::keyName, "Key of A"},
        {StickControlsWindow::clearName, "Clear the key of A"},
        {StickControlsWindow::horizontalOppositesName, "Left and right held at once"},
        {StickControlsWindow::verticalOppositesName, "Up and down held at once"},
        {StickControlsWindow::modeName, "What the stick sends the page"},
        {StickControlsWindow::repeatName, "Held keys repeat"},
        {StickControlsWindow::resetName, "Reset to default"},
    };
    for (const auto& [name, label] : parts)
        EXPECT_EQ(labelProblem(part(*window, name), label), "") << name;

    // Enter on a row: it waits for any key, and says so.
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    gtk_list_box_select_row(list, row(*window, StickControl::up));
    EXPECT_EQ(labelProblem(part(*window, StickControlsWindow::keyName), "Key of Up"), "");
    g_signal_emit_by_name(list, "row-activated", row(*window, StickControl::up));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::up)), "Up: press a key\u2026"), "");
    // Choosing another row gives up waiting.
    gtk_list_box_select_row(list, row(*window, StickControl::down));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::up)), "Up: ArrowUp"), "");
    EXPECT_TRUE(changes.empty());
}

} // namespace
