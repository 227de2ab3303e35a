// The Stick Controls window as a screen reader is told it: a dialog, and each of its controls with
// one name, said once, in the order the focus goes.
#include "StickControlsWindowTest.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

using corvane::StickControl;
using kelvora::StickControlsWindow;
using kelvora::testing::descriptionProblem;
using kelvora::testing::roleName;
using kelvora::testing::spokenName;
using kelvora::testing::StickControlsWindowTest;

namespace {

bool isControl(const std::string& role)
{
    for (const char* control : {"WINDOW", "DIALOG", "BUTTON", "TOGGLE_BUTTON", "COMBO_BOX", "LIST",
             "LIST_ITEM", "CHECKBOX", "SWITCH"})
        if (role == control) return true;
    return false;
}

// Each control of the window, in tree order, as "ROLE name"; a drop-down's list is left out while
// it is closed.
void collectControls(GtkWidget* widget, GtkWidget* window, std::vector<std::string>& controls)
{
    if (GTK_IS_POPOVER(widget)) return;
    const std::string role = roleName(widget);
    if (isControl(role)) {
        const kelvora::testing::SpokenName spoken = spokenName(widget, window);
        const std::string line = role + " " + spoken.name;
        EXPECT_EQ(spoken.sources, 1) << line << " (" << G_OBJECT_TYPE_NAME(widget) << ")";
        controls.push_back(line);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        collectControls(child, window, controls);
}

TEST_F(StickControlsWindowTest, EachControlHasOneNameSaidOnce)
{
    auto window = open("https://arcade.example");
    GtkWidget* root = GTK_WIDGET(window->window());
    std::vector<std::string> controls;
    collectControls(root, root, controls);

    // A drop-down is a combo box, its focus on the button inside it: both are named by the label.
    std::vector<std::string> expected {
        "DIALOG Stick Controls", "COMBO_BOX Scope:", "BUTTON Scope:", "LIST Controls"};
    const corvane::KeyMap standard = corvane::KeyMap::standard();
    for (const StickControl control : StickControl::allCases)
        expected.push_back("LIST_ITEM " + std::string(control.name()) + ": "
            + kelvora::Settings::keyName(*standard.key(control)));
    for (const char* line : {"COMBO_BOX Key:", "BUTTON Key:", "BUTTON Clear",
             "COMBO_BOX Left with right:", "BUTTON Left with right:", "COMBO_BOX Up with down:",
             "BUTTON Up with down:", "COMBO_BOX The stick sends:", "BUTTON The stick sends:",
             "COMBO_BOX Key repeat:", "BUTTON Key repeat:", "BUTTON Reset to Default"})
        expected.emplace_back(line);
    EXPECT_EQ(controls, expected);
}

TEST_F(StickControlsWindowTest, WhatEachControlIsForIsItsDescription)
{
    auto window = open();
    GtkWidget* key = part(*window, StickControlsWindow::keyName);
    GtkWidget* clear = part(*window, StickControlsWindow::clearName);
    EXPECT_EQ(descriptionProblem(key, "The key A sends"), "");
    EXPECT_EQ(descriptionProblem(clear, "A sends no key"), "");
    gtk_list_box_select_row(
        GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName)), row(*window, StickControl::up));
    EXPECT_EQ(descriptionProblem(key, "The key Up sends"), "");
    EXPECT_EQ(descriptionProblem(clear, "Up sends no key"), "");
    const std::pair<const char*, const char*> settings[] = {
        {StickControlsWindow::horizontalOppositesName, "Left and right held at once"},
        {StickControlsWindow::verticalOppositesName, "Up and down held at once"},
        {StickControlsWindow::modeName, "What the stick sends the page"},
        {StickControlsWindow::repeatName, "Held keys repeat"},
    };
    for (const auto& [name, description] : settings)
        EXPECT_EQ(descriptionProblem(part(*window, name), description), "") << name;
    // No part has a tooltip to repeat its name.
    std::vector<GtkWidget*> pending {GTK_WIDGET(window->window())};
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (GTK_IS_POPOVER(widget)) continue;
        EXPECT_EQ(gtk_widget_get_tooltip_text(widget), nullptr) << G_OBJECT_TYPE_NAME(widget);
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child))
            pending.push_back(child);
    }
}

} // namespace
