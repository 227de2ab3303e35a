// The scope the Stick Controls window opens on, following the page to another site, and the map a site
// without one of its own starts from.
#include "StickControlsWindowTest.h"

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;
using kelvora::StickControlsWindow;
using kelvora::testing::labelProblem;
using kelvora::testing::StickControlsWindowTest;

namespace {

TEST_F(StickControlsWindowTest, ItOpensOnTheSiteWithAMapOfItsOwnElseOnAllSites)
{
    KeyMap site = KeyMap::standard();
    site.assign(StickControl::a, ArcadeKey::enter);
    KeyMap all = KeyMap::standard();
    all.assign(StickControl::a, ArcadeKey::q);
    written[""] = all;
    written["https://own.example"] = site;
    struct Case {
        std::optional<std::string> origin;
        std::vector<std::string> scopes;
        guint selected;
        std::string rowA;
    };
    // With a map of its own, the site at position 0 is selected and A shows its Enter. Without
    // one, position 1, all sites, is selected and A shows q. With no site the list holds one
    // scope, so position 0 is all sites then.
    const Case cases[] = {
        {std::nullopt, {"All sites"}, 0, "A: q"},
        {"https://own.example", {"This site (https://own.example)", "All sites"}, 0, "A: Enter"},
        {"https://other.example", {"This site (https://other.example)", "All sites"}, 1, "A: q"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.origin.value_or("no site"));
        // Each pass opens a window of its own; `written` is the same for the three, so the origin
        // alone decides what is shown.
        auto window = open(item.origin);
        EXPECT_EQ(std::string(gtk_window_get_title(window->window())), "Stick Controls");
        auto* scope = GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName));
        GListModel* model = gtk_drop_down_get_model(scope);
        std::vector<std::string> scopes;
        for (guint index = 0; index < g_list_model_get_n_items(model); ++index)
            scopes.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), index));
        EXPECT_EQ(scopes, item.scopes);
        EXPECT_EQ(gtk_drop_down_get_selected(scope), item.selected);
        EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), item.rowA), "");
    }

    // The page moves to the site with its own map: the window follows it.
    auto window = open("https://other.example");
    // No new window is opened: the same one must swap scope and rows, from all sites to the site
    // with Enter on A, and back to q when the page has no site.
    window->setSiteOrigin("https://own.example");
    EXPECT_EQ(window->scope(), std::optional<std::string>("https://own.example"));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: Enter"), "");
    window->setSiteOrigin(std::nullopt);
    EXPECT_EQ(window->scope(), std::nullopt);
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: q"), "");
    // Opening and following the page must hand nothing on; a change here would write a map for a
    // site the user only visited.
    EXPECT_TRUE(changes.empty());
}

TEST_F(StickControlsWindowTest, ThisSiteWithoutAMapOfItsOwnStartsFromAllSites)
{
    KeyMap all = KeyMap::standard();
    all.assign(StickControl::a, ArcadeKey::q);
    all.setOpposites(Opposites::last);
    written[""] = all;
    auto window = open("https://arcade.example");
    // The window opens on all sites, as this site has no map, so the site is chosen by hand. mapOf
    // answers nothing for it, and the window shows the map for all sites.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName)), 0);
    ASSERT_EQ(window->scope(), std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: q"), "");
    // setOpposites with a single rule sets both axes, so both lists stand at position 2, `last`.
    for (const char* axis :
        {StickControlsWindow::horizontalOppositesName, StickControlsWindow::verticalOppositesName})
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(part(*window, axis))), 2u) << axis;

    gtk_list_box_select_row(
        GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName)), row(*window, StickControl::menu));
    gtk_drop_down_set_selected(
        GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName)), keyPosition(ArcadeKey::enter));
    // The site gets the whole map, q on A and the rule `last` included, not just the key for Menu.
    KeyMap site = all;
    site.assign(StickControl::menu, ArcadeKey::enter);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().origin, std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(changes.back().map, site);
}

} // namespace
