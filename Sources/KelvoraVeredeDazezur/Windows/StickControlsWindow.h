// The Stick Controls window: the key each stick control sends, for this site or all sites, changed by
// pressing a key or choosing one, with the opposite-directions rule, what the stick sends and key
// repeat. A control is picked in the list or by pressing it on the stick. Every change applies and is
// saved at once. Its parts are built in StickControlsWindowLayout.cpp. GTK only, on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/KeyMap.h>
#include <CorvaneCore/StickControl.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace kelvora {

class StickControlsWindow {
public:
    struct Handlers {
        // The map of a scope (a site's origin, or nothing for all sites), nothing when the scope has none
        // of its own: a site then follows all sites, and all sites the standard map. Asked again after
        // each change, so the window shows the map as the settings hold it then, with edits the save
        // found in the file.
        std::function<std::optional<corvane::KeyMap>(const std::optional<std::string>& origin)> mapOf;
        // The player changed the map of a scope: apply it at once and save it. Returns a message when
        // saving failed; the window shows it, and the change stays applied (mapOf gives it).
        std::function<std::optional<std::string>(
            const std::optional<std::string>& origin, const corvane::KeyMap& map)>
            change;
    };

    // Widget names, for finding the window's parts (tests, styling).
    static constexpr const char* scopeName = "scope";
    static constexpr const char* controlsName = "controls";
    static constexpr const char* keyName = "key";
    static constexpr const char* clearName = "clear";
    static constexpr const char* resetName = "reset";
    static constexpr const char* horizontalOppositesName = "opposites-horizontal";
    static constexpr const char* verticalOppositesName = "opposites-vertical";
    static constexpr const char* modeName = "mode";
    static constexpr const char* repeatName = "repeat";
    static constexpr const char* problemName = "problem";
    // The CSS class of a row whose control is held on the stick now.
    static constexpr const char* pressedClass = "pressed";

    // `siteOrigin`: the origin of the page shown now ("https://arcade.example"), or nothing when the
    // page has none; then only all sites are offered.
    StickControlsWindow(GtkWindow* parent, std::optional<std::string> siteOrigin, Handlers handlers);
    ~StickControlsWindow();
    StickControlsWindow(const StickControlsWindow&) = delete;
    StickControlsWindow& operator=(const StickControlsWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // Shows the window (again, after its close button hid it) and raises it.
    void present();
    // With each report's pressed controls: highlights their rows. While the window is shown, a control
    // pressed now and not in the report before selects its row and takes the focus, unless a row is
    // waiting for a key. The application also calls it with the controls held when the window opens.
    void showPressed(corvane::ControlSet pressed);
    // The page moved to another origin (or to a page without one).
    void setSiteOrigin(std::optional<std::string> origin);

    // The scope whose map is shown: the site's origin, or nothing for all sites.
    std::optional<std::string> scope() const;

private:
    // The window's parts, top to bottom (StickControlsWindowLayout.cpp); each part connects its own
    // signals.
    void buildWindow(GtkWindow* parent);
    // The box the parts go in, top to bottom.
    GtkWidget* buildContent();
    GtkWidget* buildScopeRow();
    GtkWidget* buildProblemLabel();
    void buildControls(GtkWidget* content);
    GtkWidget* buildKeyRow();
    void buildSettingRows(GtkWidget* content);
    GtkWidget* buildResetButton();
    void installKeyHandling();
    // A labelled drop-down row of the map's own settings, appended to `content`.
    GtkDropDown* settingRow(GtkWidget* content, const char* const* choices, const char* name,
        const char* mnemonic, const char* description, GCallback chosen);
    // The name a screen reader says for `widget`, which has no label next to it to be named by.
    static void setAccessibleLabel(GtkWidget* widget, const std::string& label);
    // What a screen reader says of `widget` after its name.
    static void setAccessibleDescription(GtkWidget* widget, const std::string& description);

    static gboolean onCloseRequest(GtkWindow* window, gpointer self);
    static gboolean onKeyPressed(
        GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer self);
    static void onRowSelected(GtkListBox* list, GtkListBoxRow* row, gpointer self);
    static void onRowActivated(GtkListBox* list, GtkListBoxRow* row, gpointer self);
    static void onScopeChanged(GObject* dropDown, GParamSpec*, gpointer self);
    static void onKeyChosen(GObject* dropDown, GParamSpec*, gpointer self);
    static void onHorizontalOppositesChosen(GObject* dropDown, GParamSpec*, gpointer self);
    static void onVerticalOppositesChosen(GObject* dropDown, GParamSpec*, gpointer self);
    static void onModeChosen(GObject* dropDown, GParamSpec*, gpointer self);
    static void onRepeatChosen(GObject* dropDown, GParamSpec*, gpointer self);
    // One of the map's own settings changed from its drop-down: applied and saved if it changes the map.
    void changeSetting(const std::function<void(corvane::KeyMap&)>& set);
    static void onClear(GtkButton* button, gpointer self);
    static void onReset(GtkButton* button, gpointer self);

    std::optional<corvane::StickControl> selectedControl() const;
    void assign(corvane::StickControl control, std::optional<corvane::ArcadeKey> key);
    void changeMap(const corvane::KeyMap& map);
    // The map the scope shown has now (a site without one: all sites').
    corvane::KeyMap mapOfScope() const;
    void loadScope();
    void rebuildScopes(bool preferSite);
    void stopWaiting();
    void showMap();
    void showSelection();
    void showProblem(const std::optional<std::string>& problem);

    Handlers handlers_;
    std::optional<std::string> siteOrigin_;
    corvane::KeyMap map_ = corvane::KeyMap::standard();
    GtkWindow* window_ = nullptr;
    GtkDropDown* scope_ = nullptr;
    GtkListBox* list_ = nullptr;
    std::array<GtkListBoxRow*, corvane::StickControl::count> rows_ {};
    std::array<GtkLabel*, corvane::StickControl::count> keyLabels_ {};
    GtkDropDown* key_ = nullptr;
    GtkWidget* clear_ = nullptr;
    GtkDropDown* horizontalOpposites_ = nullptr;
    GtkDropDown* verticalOpposites_ = nullptr;
    GtkDropDown* mode_ = nullptr;
    GtkDropDown* repeat_ = nullptr;
    GtkLabel* problem_ = nullptr;
    std::optional<corvane::StickControl> waiting_; // the row that takes the next key pressed, whatever it is
    corvane::ControlSet pressed_;
    bool updating_ = false; // the window itself is setting its widgets: not a choice of the player
};

} // namespace kelvora
