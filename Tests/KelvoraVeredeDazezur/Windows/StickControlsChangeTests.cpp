// Each change in the Stick Controls window handed on at once, for the scope shown; Reset to Default;
// the map shown as the settings hold it after each change, also when the file is read-only.
#include "StickControlsWindowTest.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;
using kelvora::StickControlsWindow;
using kelvora::testing::labelProblem;
using kelvora::testing::StickControlsWindowTest;

namespace {

// The steps build on one another: `expected` grows into the map for all sites, and the counts 1 to
// 6 are running totals of the changes handed on. A step put in between moves the counts after it,
// up to the one taken into `before`.
TEST_F(StickControlsWindowTest, EveryChangeIsHandedOnAtOnceForTheScopeShown)
{
    auto window = open("https://arcade.example");
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    auto* key = GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName));
    auto* opposites = GTK_DROP_DOWN(part(*window, StickControlsWindow::horizontalOppositesName));
    auto* verticalOpposites = GTK_DROP_DOWN(part(*window, StickControlsWindow::verticalOppositesName));
    auto* scope = GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName));
    // Nothing is written yet, so the fixture's mapOf answers nothing for the site and for all
    // sites alike, and the window starts from the standard map.
    ASSERT_EQ(window->scope(), std::nullopt); // the site has no map of its own

    gtk_list_box_select_row(list, row(*window, StickControl::b));
    // Selecting the row moves the key list to the row's key. keyPosition is the key's order index
    // plus one, as position 0 stands for no key.
    EXPECT_EQ(gtk_drop_down_get_selected(key), keyPosition(ArcadeKey::z));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::enter));
    KeyMap expected = KeyMap::standard();
    expected.assign(StickControl::b, ArcadeKey::enter);
    // One change, though a row was selected too: selecting a row hands nothing on. These counts
    // are ASSERTs because back() on an empty vector is undefined.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().origin, std::nullopt);
    EXPECT_EQ(changes.back().map, expected);
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: Enter"), "");

    g_signal_emit_by_name(part(*window, StickControlsWindow::clearName), "clicked");
    expected.assign(StickControl::b, std::nullopt);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().map, expected);
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: none"), "");
    EXPECT_EQ(gtk_drop_down_get_selected(key), 0u);

    // Each axis has its own rule; up with down also lets one direction win.
    gtk_drop_down_set_selected(opposites, 2);
    // setOpposites takes the rule for the horizontal axis first, then the one for the vertical.
    // Position 2 in the first list gives `last`; the vertical rule stays `both`.
    expected.setOpposites({Opposites::last, Opposites::both});
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.back().map, expected);
    gtk_drop_down_set_selected(verticalOpposites, 4);
    expected.setOpposites({Opposites::last, Opposites::up});
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes.back().map, expected);

    // This site: its first change starts from the map it follows now.
    gtk_drop_down_set_selected(scope, 0);
    // Position 0 is this site and 1 all sites. Switching the scope saves nothing: the count goes
    // from 4 to 5 with the key chosen below, not with the switch.
    EXPECT_EQ(window->scope(), std::optional<std::string>("https://arcade.example"));
    gtk_list_box_select_row(list, row(*window, StickControl::menu));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::f5));
    KeyMap site = expected;
    site.assign(StickControl::menu, ArcadeKey::f5);
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes.back().origin, std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(changes.back().map, site);

    // A save that fails is said in the window; the next good one takes the message away.
    saveProblem = "settings.ini: Permission denied";
    // The scope is still this site. The fixture stores the reset map before it returns the
    // problem, so the window has the standard map to show although the save is reported as failed.
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes.back().map, KeyMap::standard());
    EXPECT_EQ(gtk_drop_down_get_selected(opposites), 0u);
    EXPECT_EQ(gtk_drop_down_get_selected(verticalOpposites), 0u);
    auto* problem = GTK_LABEL(part(*window, StickControlsWindow::problemName));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(problem)));
    EXPECT_NE(
        std::string(gtk_label_get_text(problem)).find("settings.ini: Permission denied"), std::string::npos);
    saveProblem.reset();
    // The message is updated by a change, so clearing saveProblem needs this one after it.
    // Position 1 is `neutral`.
    gtk_drop_down_set_selected(opposites, 1);
    // Vertical is `both`, not the `up` chosen earlier: this change starts from the reset map,
    // although its save failed.
    EXPECT_EQ(
        changes.back().map.opposites(), (corvane::OppositesRules {Opposites::neutral, Opposites::both}));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(problem)));

    // What the stick sends, and key repeat; Reset to Default keeps both.
    auto* mode = GTK_DROP_DOWN(part(*window, StickControlsWindow::modeName));
    auto* repeat = GTK_DROP_DOWN(part(*window, StickControlsWindow::repeatName));
    EXPECT_EQ(gtk_drop_down_get_selected(mode), 0u);
    EXPECT_EQ(gtk_drop_down_get_selected(repeat), 0u);
    // Position 2 is OutputMode::both. The repeat choice after it must hand on a map that still has
    // this mode, hence the second look at mode().
    gtk_drop_down_set_selected(mode, 2);
    EXPECT_EQ(changes.back().map.mode(), corvane::OutputMode::both);
    gtk_drop_down_set_selected(repeat, 1);
    EXPECT_TRUE(changes.back().map.repeats());
    EXPECT_EQ(changes.back().map.mode(), corvane::OutputMode::both);
    const std::size_t before = changes.size();
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    ASSERT_EQ(changes.size(), before + 1);
    // `neutral` on the horizontal axis is gone, while mode and repeat, which were set after it,
    // stay as they were.
    EXPECT_EQ(changes.back().map.opposites(), Opposites::both);
    EXPECT_EQ(changes.back().map.mode(), corvane::OutputMode::both);
    EXPECT_TRUE(changes.back().map.repeats());
    EXPECT_EQ(gtk_drop_down_get_selected(repeat), 1u);
}

TEST_F(StickControlsWindowTest, ResetToDefaultKeepsWhetherTheStickIsAlsoAGamepad)
{
    KeyMap map = KeyMap::standard();
    map.assign(StickControl::a, ArcadeKey::enter);
    map.setOpposites(Opposites::last);
    map.setMode(corvane::OutputMode::both);
    // The empty key is the map for all sites. It is filled before open(), since the window reads
    // its first map as it opens.
    written[""] = map;
    auto window = open();
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    KeyMap expected = KeyMap::standard();
    expected.setMode(corvane::OutputMode::both);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().map, expected);
}

TEST_F(StickControlsWindowTest, AfterEachChangeItShowsTheMapAsTheSettingsHoldIt)
{
    // Another instance gave B another key meanwhile; the save finds it in the file.
    elsewhere = [](KeyMap& map) { map.assign(StickControl::b, ArcadeKey::v); };
    auto window = open();
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    auto* key = GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName));
    gtk_list_box_select_row(list, row(*window, StickControl::a));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::enter));
    // B was not touched in this window. The fixture applies `elsewhere` to the stored map and not
    // to the recorded change, so v can show here only if the window asks mapOf again after the
    // change.
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: v"), "");
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: Enter"), "");

    // The next change starts from that map, so it does not give B back its old key.
    elsewhere = nullptr;
    gtk_list_box_select_row(list, row(*window, StickControl::x));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::q));
    KeyMap expected = KeyMap::standard();
    expected.assign(StickControl::a, ArcadeKey::enter);
    expected.assign(StickControl::b, ArcadeKey::v);
    expected.assign(StickControl::x, ArcadeKey::q);
    ASSERT_EQ(changes.size(), 2u);
    // With the map it sent the first time, the window would hand on z for B here.
    EXPECT_EQ(changes.back().map, expected);
}

// The window with the settings themselves behind it, as the application wires them.
TEST_F(StickControlsWindowTest, AChangeAppliesAtOnceAlsoWhenTheFileIsReadOnly)
{
    // The process id keeps test runs at the same time out of each other's folder; remove_all
    // clears what an earlier run left.
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("kelvora-stick-controls-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "settings.ini";
    const std::string text = "[Keys]\nA=q\n";
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // it turns read-only and Settings reads it.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
    kelvora::Settings settings(path.string());

    StickControlsWindow::Handlers handlers;
    handlers.mapOf = [&](const std::optional<std::string>& origin) { return settings.keyMap(origin); };
    handlers.change = [&](const std::optional<std::string>& origin, const KeyMap& map) {
        return settings.saveKeyMap(origin, map);
    };
    // Built by hand, since open() would put in the fixture's handlers. These hold `settings` by
    // reference, so it has to outlive the window.
    auto window
        = std::make_unique<StickControlsWindow>(nullptr, "https://arcade.example", std::move(handlers));
    window->present();
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    auto* key = GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName));
    gtk_list_box_select_row(list, row(*window, StickControl::b));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::v));
    gtk_list_box_select_row(list, row(*window, StickControl::x));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::e));

    auto* problem = GTK_LABEL(part(*window, StickControlsWindow::problemName));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(problem)));
    // rfind from position 0 can match at the start alone, so 0 means the message begins with these
    // words.
    EXPECT_EQ(
        std::string(gtk_label_get_text(problem)).rfind("Applied, but not saved: the file is read-only", 0),
        0u)
        << gtk_label_get_text(problem);
    // Both changes show and apply to the page they concern, the first kept by the second.
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: v"), "");
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::x)), "X: e"), "");
    KeyMap expected = KeyMap::standard();
    // q for A comes from the file, not from the window: the changes are laid over the map that was
    // read.
    expected.assign(StickControl::a, ArcadeKey::q);
    expected.assign(StickControl::b, ArcadeKey::v);
    expected.assign(StickControl::x, ArcadeKey::e);
    // keyMapFor takes a page's address. The site has no map of its own, so it gets the one for all
    // sites, which is where both changes went.
    EXPECT_EQ(settings.keyMapFor("https://arcade.example/game"), expected);
    std::ifstream stream(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), text);
    window.reset();
    std::filesystem::remove_all(folder);
}

// What the stick sends, as the settings file holds it: shown when the window opens, and each choice
// saved into the group of the scope shown.
TEST_F(StickControlsWindowTest, TheModeDropDownShowsAndSavesTheGroupsMode)
{
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("kelvora-stick-mode-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "settings.ini";
    std::ofstream(path) << "[Keys]\nmode=gamepad\n";
    kelvora::Settings settings(path.string());
    StickControlsWindow::Handlers handlers;
    handlers.mapOf = [&](const std::optional<std::string>& origin) { return settings.keyMap(origin); };
    handlers.change = [&](const std::optional<std::string>& origin, const KeyMap& map) {
        return settings.saveKeyMap(origin, map);
    };
    auto window
        = std::make_unique<StickControlsWindow>(nullptr, "https://arcade.example", std::move(handlers));
    window->present();
    auto* mode = GTK_DROP_DOWN(part(*window, StickControlsWindow::modeName));
    GListModel* choices = gtk_drop_down_get_model(mode);
    ASSERT_EQ(g_list_model_get_n_items(choices), 3u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(choices), 1), "Gamepad");
    EXPECT_EQ(gtk_drop_down_get_selected(mode), 1u);

    // Opens the file anew at each call, so it gives what is on disk after the latest save.
    auto saved = [&path] {
        std::ifstream stream(path);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    gtk_drop_down_set_selected(mode, 2);
    // The whole file is compared: the new mode replaces the old line, and keys left at the
    // standard are not written out.
    EXPECT_EQ(saved(), "[Keys]\nmode=both\n");
    EXPECT_EQ(settings.keyMapFor("https://arcade.example/").mode(), corvane::OutputMode::both);

    // This site starts from all sites' mode; its own choice goes into a group of its own.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName)), 0);
    EXPECT_EQ(gtk_drop_down_get_selected(mode), 2u);
    gtk_drop_down_set_selected(mode, 1);
    // A fresh Settings reads the file, so this checks what was saved and not what `settings` keeps
    // in memory. The other site still gets `both`, from the group for all sites.
    EXPECT_EQ(kelvora::Settings(path.string()).keyMapFor("https://arcade.example/").mode(),
        corvane::OutputMode::gamepad);
    EXPECT_EQ(kelvora::Settings(path.string()).keyMapFor("https://other.example/").mode(),
        corvane::OutputMode::both);
    EXPECT_NE(saved().find("[Keys https://arcade.example]\nmode=gamepad\n"), std::string::npos) << saved();

    // Opened again, on this site: its own mode.
    window.reset();
    StickControlsWindow::Handlers again;
    // mapOf is enough here: the window is opened and read, and no choice is made in it.
    again.mapOf = [&](const std::optional<std::string>& origin) { return settings.keyMap(origin); };
    window = std::make_unique<StickControlsWindow>(nullptr, "https://arcade.example", std::move(again));
    EXPECT_EQ(window->scope(), std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::modeName))), 1u);
    window.reset();
    std::filesystem::remove_all(folder);
}

} // namespace
