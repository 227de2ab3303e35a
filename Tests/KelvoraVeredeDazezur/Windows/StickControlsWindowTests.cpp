// The Stick Controls window in a real GTK under a display server: the keys a key press stands for, the
// scope it opens on and the map a site without one starts from, each change handed on at once and the
// map shown as the settings hold it after it (also when the file is read-only), the rows of held
// controls, and the names a screen reader is given.
#include <KelvoraVeredeDazezur/Settings/Settings.h>
#include <KelvoraVeredeDazezur/Windows/StickControlsWindow.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using corvane::ArcadeKey;
using corvane::ControlSet;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;
using kelvora::StickControlsWindow;

namespace {

GtkWidget* findNamed(GtkWidget* widget, const char* name)
{
    if (std::string(gtk_widget_get_name(widget)) == name) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findNamed(child, name)) return found;
    return nullptr;
}

// Empty when the widget's accessible label is `expected`, else what GTK says it is.
std::string labelProblem(GtkWidget* widget, const std::string& expected)
{
    char* value = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
    std::string problem = value ? "label is \"" + std::string(value) + "\", not \"" + expected + "\"" : "";
    g_free(value);
    return problem;
}

struct Change {
    std::optional<std::string> origin;
    KeyMap map;
};

class StickControlsWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // GTK's own accessibility backend for tests keeps what a screen reader would be told.
        g_setenv("GTK_A11Y", "test", TRUE);
        ASSERT_TRUE(gtk_init_check()) << "no display: run the app tests under xvfb-run -a";
    }

    StickControlsWindow::Handlers handlers()
    {
        StickControlsWindow::Handlers handlers;
        handlers.mapOf = [this](const std::optional<std::string>& origin) -> std::optional<KeyMap> {
            auto found = written.find(origin.value_or(""));
            if (found == written.end()) return std::nullopt;
            return found->second;
        };
        // As the settings do: the scope's map is the one changed, saved or not.
        handlers.change = [this](const std::optional<std::string>& origin, const KeyMap& map) {
            changes.push_back({origin, map});
            written[origin.value_or("")] = map;
            if (elsewhere) elsewhere(written[origin.value_or("")]);
            return saveProblem;
        };
        return handlers;
    }

    std::unique_ptr<StickControlsWindow> open(std::optional<std::string> origin = std::nullopt)
    {
        auto window = std::make_unique<StickControlsWindow>(nullptr, std::move(origin), handlers());
        window->present();
        return window;
    }

    GtkWidget* part(const StickControlsWindow& window, const char* name)
    {
        GtkWidget* widget = findNamed(GTK_WIDGET(window.window()), name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    GtkListBoxRow* row(const StickControlsWindow& window, StickControl control)
    {
        return gtk_list_box_get_row_at_index(
            GTK_LIST_BOX(part(window, StickControlsWindow::controlsName)), static_cast<int>(control.index()));
    }

    static guint keyPosition(std::optional<ArcadeKey> key) { return key ? key->orderIndex() + 1 : 0; }

    std::map<std::string, KeyMap> written; // "" for all sites
    std::vector<Change> changes;
    std::optional<std::string> saveProblem;
    // What a save finds changed in the file meanwhile (another instance, a hand edit).
    std::function<void(KeyMap&)> elsewhere;
};

TEST(StickControlsKeys, EachKeyPressStandsForTheKeyItShowsWithoutModifiers)
{
    struct Case {
        guint keyval;
        std::optional<guint> unmodified;
        std::optional<ArcadeKey> key;
    };
    const Case cases[] = {
        {GDK_KEY_a, {}, ArcadeKey::a},
        {GDK_KEY_Q, GDK_KEY_q, ArcadeKey::q},
        {GDK_KEY_Z, {}, ArcadeKey::z}, // upper case without a layout's help
        {GDK_KEY_1, {}, ArcadeKey::one},
        {GDK_KEY_exclam, GDK_KEY_1, ArcadeKey::one},
        {GDK_KEY_0, {}, ArcadeKey::zero},
        {GDK_KEY_space, {}, ArcadeKey::space},
        {GDK_KEY_Return, {}, ArcadeKey::enter},
        {GDK_KEY_KP_Enter, {}, ArcadeKey::enter},
        {GDK_KEY_Escape, {}, ArcadeKey::escape},
        {GDK_KEY_Tab, {}, ArcadeKey::tab},
        {GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, ArcadeKey::tab},
        {GDK_KEY_BackSpace, {}, ArcadeKey::backspace},
        {GDK_KEY_Up, {}, ArcadeKey::arrowUp},
        {GDK_KEY_Down, {}, ArcadeKey::arrowDown},
        {GDK_KEY_Left, {}, ArcadeKey::arrowLeft},
        {GDK_KEY_Right, {}, ArcadeKey::arrowRight},
        {GDK_KEY_Shift_L, {}, ArcadeKey::shift},
        {GDK_KEY_Shift_R, {}, ArcadeKey::shiftRight},
        {GDK_KEY_Control_L, {}, ArcadeKey::control},
        {GDK_KEY_Control_R, {}, ArcadeKey::controlRight},
        {GDK_KEY_Alt_L, {}, ArcadeKey::alt},
        {GDK_KEY_Alt_R, {}, ArcadeKey::altRight},
        {GDK_KEY_ISO_Level3_Shift, {}, ArcadeKey::altRight},
        {GDK_KEY_F2, {}, ArcadeKey::f2},
        {GDK_KEY_F10, {}, ArcadeKey::f10},
        {GDK_KEY_F12, {}, ArcadeKey::f12},
        {GDK_KEY_bracketleft, {}, ArcadeKey::leftBracket},
        {GDK_KEY_braceright, GDK_KEY_bracketright, ArcadeKey::rightBracket},
        {GDK_KEY_grave, {}, ArcadeKey::backquote},
        {GDK_KEY_minus, {}, ArcadeKey::minus},
        {GDK_KEY_equal, {}, ArcadeKey::equal},
        {GDK_KEY_backslash, {}, ArcadeKey::backslash},
        {GDK_KEY_semicolon, {}, ArcadeKey::semicolon},
        {GDK_KEY_apostrophe, {}, ArcadeKey::quote},
        {GDK_KEY_comma, {}, ArcadeKey::comma},
        {GDK_KEY_period, {}, ArcadeKey::period},
        {GDK_KEY_slash, {}, ArcadeKey::slash},
        // The layout's own symbol when it is no key of ours, then what was typed.
        {GDK_KEY_1, GDK_KEY_ampersand, ArcadeKey::one},
        // F1 is the debug panel's; keys the page is never sent stand for nothing.
        {GDK_KEY_F1, {}, std::nullopt},
        {GDK_KEY_F13, {}, std::nullopt},
        {GDK_KEY_Home, {}, std::nullopt},
        {GDK_KEY_Delete, {}, std::nullopt},
        {GDK_KEY_eacute, {}, std::nullopt},
        {GDK_KEY_exclam, {}, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(gdk_keyval_name(item.keyval));
        EXPECT_EQ(StickControlsWindow::arcadeKeyFor(item.keyval, item.unmodified), item.key);
    }
}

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
    const Case cases[] = {
        {std::nullopt, {"All sites"}, 0, "A: q"},
        {"https://own.example", {"This site (https://own.example)", "All sites"}, 0, "A: Enter"},
        {"https://other.example", {"This site (https://other.example)", "All sites"}, 1, "A: q"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.origin.value_or("no site"));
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
    window->setSiteOrigin("https://own.example");
    EXPECT_EQ(window->scope(), std::optional<std::string>("https://own.example"));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: Enter"), "");
    window->setSiteOrigin(std::nullopt);
    EXPECT_EQ(window->scope(), std::nullopt);
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: q"), "");
    EXPECT_TRUE(changes.empty());
}

TEST_F(StickControlsWindowTest, EveryChangeIsHandedOnAtOnceForTheScopeShown)
{
    auto window = open("https://arcade.example");
    auto* list = GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName));
    auto* key = GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName));
    auto* opposites = GTK_DROP_DOWN(part(*window, StickControlsWindow::oppositesName));
    auto* scope = GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName));
    ASSERT_EQ(window->scope(), std::nullopt); // the site has no map of its own

    gtk_list_box_select_row(list, row(*window, StickControl::b));
    EXPECT_EQ(gtk_drop_down_get_selected(key), keyPosition(ArcadeKey::z));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::enter));
    KeyMap expected = KeyMap::standard();
    expected.assign(StickControl::b, ArcadeKey::enter);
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

    gtk_drop_down_set_selected(opposites, 2);
    expected.setOpposites(Opposites::last);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.back().map, expected);

    // This site: its first change starts from the map it follows now.
    gtk_drop_down_set_selected(scope, 0);
    EXPECT_EQ(window->scope(), std::optional<std::string>("https://arcade.example"));
    gtk_list_box_select_row(list, row(*window, StickControl::menu));
    gtk_drop_down_set_selected(key, keyPosition(ArcadeKey::f5));
    KeyMap site = expected;
    site.assign(StickControl::menu, ArcadeKey::f5);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes.back().origin, std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(changes.back().map, site);

    // A save that fails is said in the window; the next good one takes the message away.
    saveProblem = "settings.ini: Permission denied";
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes.back().map, KeyMap::standard());
    EXPECT_EQ(gtk_drop_down_get_selected(opposites), 0u);
    auto* problem = GTK_LABEL(part(*window, StickControlsWindow::problemName));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(problem)));
    EXPECT_NE(
        std::string(gtk_label_get_text(problem)).find("settings.ini: Permission denied"), std::string::npos);
    saveProblem.reset();
    gtk_drop_down_set_selected(opposites, 1);
    EXPECT_EQ(changes.back().map.opposites(), Opposites::neutral);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(problem)));

    // What the stick sends, and key repeat; Reset to Default keeps both.
    auto* mode = GTK_DROP_DOWN(part(*window, StickControlsWindow::modeName));
    auto* repeat = GTK_DROP_DOWN(part(*window, StickControlsWindow::repeatName));
    EXPECT_EQ(gtk_drop_down_get_selected(mode), 0u);
    EXPECT_EQ(gtk_drop_down_get_selected(repeat), 0u);
    gtk_drop_down_set_selected(mode, 2);
    EXPECT_EQ(changes.back().map.mode(), corvane::OutputMode::both);
    gtk_drop_down_set_selected(repeat, 1);
    EXPECT_TRUE(changes.back().map.repeats());
    EXPECT_EQ(changes.back().map.mode(), corvane::OutputMode::both);
    const std::size_t before = changes.size();
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    ASSERT_EQ(changes.size(), before + 1);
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
    written[""] = map;
    auto window = open();
    g_signal_emit_by_name(part(*window, StickControlsWindow::resetName), "clicked");
    KeyMap expected = KeyMap::standard();
    expected.setMode(corvane::OutputMode::both);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().map, expected);
}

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
        {StickControlsWindow::oppositesName, "Opposite directions held at once"},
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

TEST_F(StickControlsWindowTest, ThisSiteWithoutAMapOfItsOwnStartsFromAllSites)
{
    KeyMap all = KeyMap::standard();
    all.assign(StickControl::a, ArcadeKey::q);
    all.setOpposites(Opposites::last);
    written[""] = all;
    auto window = open("https://arcade.example");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::scopeName)), 0);
    ASSERT_EQ(window->scope(), std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::a)), "A: q"), "");
    EXPECT_EQ(
        gtk_drop_down_get_selected(GTK_DROP_DOWN(part(*window, StickControlsWindow::oppositesName))), 2u);

    gtk_list_box_select_row(
        GTK_LIST_BOX(part(*window, StickControlsWindow::controlsName)), row(*window, StickControl::menu));
    gtk_drop_down_set_selected(
        GTK_DROP_DOWN(part(*window, StickControlsWindow::keyName)), keyPosition(ArcadeKey::enter));
    KeyMap site = all;
    site.assign(StickControl::menu, ArcadeKey::enter);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().origin, std::optional<std::string>("https://arcade.example"));
    EXPECT_EQ(changes.back().map, site);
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
    EXPECT_EQ(changes.back().map, expected);
}

// The window with the settings themselves behind it, as the application wires them.
TEST_F(StickControlsWindowTest, AChangeAppliesAtOnceAlsoWhenTheFileIsReadOnly)
{
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("kelvora-stick-controls-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "settings.ini";
    const std::string text = "[Keys]\nA=q\n";
    std::ofstream(path) << text;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
    const kelvora::Settings settings(path.string());

    StickControlsWindow::Handlers handlers;
    handlers.mapOf = [&](const std::optional<std::string>& origin) { return settings.keyMap(origin); };
    handlers.change = [&](const std::optional<std::string>& origin, const KeyMap& map) {
        return settings.saveKeyMap(origin, map);
    };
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
    EXPECT_EQ(
        std::string(gtk_label_get_text(problem)).rfind("Applied, but not saved: the file is read-only", 0),
        0u)
        << gtk_label_get_text(problem);
    // Both changes show and apply to the page they concern, the first kept by the second.
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::b)), "B: v"), "");
    EXPECT_EQ(labelProblem(GTK_WIDGET(row(*window, StickControl::x)), "X: e"), "");
    KeyMap expected = KeyMap::standard();
    expected.assign(StickControl::a, ArcadeKey::q);
    expected.assign(StickControl::b, ArcadeKey::v);
    expected.assign(StickControl::x, ArcadeKey::e);
    EXPECT_EQ(settings.keyMapFor("https://arcade.example/game"), expected);
    std::ifstream stream(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), text);
    window.reset();
    std::filesystem::remove_all(folder);
}

} // namespace
