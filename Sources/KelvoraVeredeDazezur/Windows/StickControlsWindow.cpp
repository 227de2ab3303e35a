// The Stick Controls window in GTK 4. A row takes the key pressed while it is selected; the keys that
// move around the window (arrows, Tab, Space, Enter, the modifiers) are taken after Enter on the row,
// so the list stays usable from the keyboard and every key can still be given.
#include "StickControlsWindow.h"

#include <functional>

#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvora {

namespace {

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

constexpr const char* windowClass = "kelvora-stick-controls";
constexpr const char* waitingText = "press a key\u2026";

constexpr const char* oppositesChoices[] = {"Both", "Neutral", "Last pressed wins", nullptr};
// In the order of corvane::OutputMode.
constexpr const char* modeChoices[] = {"Keys", "Gamepad", "Keys and gamepad", nullptr};
constexpr const char* repeatChoices[] = {"Off", "On, as the keyboard repeats", nullptr};

StickControl controlAt(std::size_t index) { return StickControl(static_cast<StickControl::Case>(index)); }

std::string keyText(std::optional<ArcadeKey> key) { return key ? Settings::keyName(*key) : "none"; }

// The key drop-down: none, then every key in key order.
guint keyPosition(std::optional<ArcadeKey> key)
{
    return key ? static_cast<guint>(key->orderIndex() + 1) : 0;
}

std::optional<ArcadeKey> keyAtPosition(guint position)
{
    if (position == 0 || position > ArcadeKey::count) return std::nullopt;
    return ArcadeKey::fromOrderIndex(position - 1);
}

// Keys that move around a list or the window; a selected row takes them only after Enter.
bool movesFocus(ArcadeKey key)
{
    switch (key.value()) {
    case ArcadeKey::arrowUp:
    case ArcadeKey::arrowDown:
    case ArcadeKey::arrowLeft:
    case ArcadeKey::arrowRight:
    case ArcadeKey::tab:
    case ArcadeKey::space:
    case ArcadeKey::enter:
    case ArcadeKey::shift:
    case ArcadeKey::shiftRight:
    case ArcadeKey::control:
    case ArcadeKey::controlRight:
    case ArcadeKey::alt:
    case ArcadeKey::altRight:
        return true;
    default:
        return false;
    }
}

std::optional<ArcadeKey> keyOfKeyval(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return ArcadeKey::space;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return ArcadeKey::enter;
    case GDK_KEY_Escape:
        return ArcadeKey::escape;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return ArcadeKey::tab;
    case GDK_KEY_BackSpace:
        return ArcadeKey::backspace;
    case GDK_KEY_Left:
        return ArcadeKey::arrowLeft;
    case GDK_KEY_Right:
        return ArcadeKey::arrowRight;
    case GDK_KEY_Up:
        return ArcadeKey::arrowUp;
    case GDK_KEY_Down:
        return ArcadeKey::arrowDown;
    case GDK_KEY_Shift_L:
        return ArcadeKey::shift;
    case GDK_KEY_Shift_R:
        return ArcadeKey::shiftRight;
    case GDK_KEY_Control_L:
        return ArcadeKey::control;
    case GDK_KEY_Control_R:
        return ArcadeKey::controlRight;
    case GDK_KEY_Alt_L:
        return ArcadeKey::alt;
    case GDK_KEY_Alt_R:
    case GDK_KEY_ISO_Level3_Shift: // AltGr, where the layout has one
        return ArcadeKey::altRight;
    default:
        break;
    }
    // F1 is the debug panel's.
    if (keyval >= GDK_KEY_F2 && keyval <= GDK_KEY_F12)
        return ArcadeKey::fromName("F" + std::to_string(keyval - GDK_KEY_F1 + 1));
    // Letters, digits and punctuation are named by their own character ("a", "1", "[").
    const guint32 character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    if (character > 0x20 && character < 0x7F)
        return ArcadeKey::fromName(std::string(1, static_cast<char>(character)));
    return std::nullopt;
}

GtkWidget* mnemonicLabel(const char* text, GtkWidget* target)
{
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), target);
    return label;
}

void setAccessibleLabel(GtkWidget* widget, const std::string& label)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void installStyle(GdkDisplay* display)
{
    if (!display || g_object_get_data(G_OBJECT(display), "kelvora-stick-controls-style")) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    // A held control stands out in any theme, dark or light.
    gtk_css_provider_load_from_data(provider,
        ".kelvora-stick-controls row.pressed { background-color: #ffd43b; color: #1c1c1c; }\n"
        ".kelvora-stick-controls row.pressed label { color: #1c1c1c; }\n",
        -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), "kelvora-stick-controls-style", provider, g_object_unref);
}

} // namespace

std::optional<ArcadeKey> StickControlsWindow::arcadeKeyFor(guint keyval, std::optional<guint> unmodified)
{
    if (unmodified)
        if (auto key = keyOfKeyval(*unmodified)) return key;
    return keyOfKeyval(keyval);
}

StickControlsWindow::StickControlsWindow(
    GtkWindow* parent, std::optional<std::string> siteOrigin, Handlers handlers)
    : handlers_(std::move(handlers))
    , siteOrigin_(std::move(siteOrigin))
{
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_ref(window_);
    gtk_window_set_title(window_, "Stick Controls");
    if (parent) gtk_window_set_transient_for(window_, parent);
    gtk_window_set_default_size(window_, 460, 720);
    // Closing hides it; the application keeps it for the next time.
    gtk_window_set_hide_on_close(window_, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(window_), windowClass);
    installStyle(gtk_widget_get_display(GTK_WIDGET(window_)));
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "notify::is-active",
        G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer self) {
            if (!gtk_window_is_active(GTK_WINDOW(window)))
                static_cast<StickControlsWindow*>(self)->stopWaiting();
        }),
        this);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    for (auto* margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
             gtk_widget_set_margin_end})
        margin(content, 16);
    gtk_window_set_child(window_, content);

    // The scope.
    scope_ = GTK_DROP_DOWN(gtk_drop_down_new(nullptr, nullptr));
    gtk_widget_set_name(GTK_WIDGET(scope_), scopeName);
    gtk_widget_set_hexpand(GTK_WIDGET(scope_), TRUE);
    setAccessibleLabel(GTK_WIDGET(scope_), "Scope");
    GtkWidget* scopeRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(scopeRow), mnemonicLabel("_Scope:", GTK_WIDGET(scope_)));
    gtk_box_append(GTK_BOX(scopeRow), GTK_WIDGET(scope_));
    gtk_box_append(GTK_BOX(content), scopeRow);

    // What went wrong with the last save, when it did.
    problem_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_set_name(GTK_WIDGET(problem_), problemName);
    gtk_label_set_wrap(problem_, TRUE);
    gtk_label_set_xalign(problem_, 0);
    gtk_label_set_selectable(problem_, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(problem_), "error");
    gtk_widget_set_visible(GTK_WIDGET(problem_), FALSE);
    gtk_box_append(GTK_BOX(content), GTK_WIDGET(problem_));

    // The controls.
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_widget_set_name(GTK_WIDGET(list_), controlsName);
    gtk_list_box_set_selection_mode(list_, GTK_SELECTION_SINGLE);
    gtk_list_box_set_activate_on_single_click(list_, FALSE);
    setAccessibleLabel(GTK_WIDGET(list_), "Stick controls");
    GtkWidget* hint = gtk_label_new("Select a control and press a key to give it that key. For an arrow key, "
                                    "Tab, Space, Enter, Shift, Control or Alt, press Enter on the control "
                                    "first, then the key.");
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_accessible_update_property(
        GTK_ACCESSIBLE(list_), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, gtk_label_get_text(GTK_LABEL(hint)), -1);
    gtk_box_append(GTK_BOX(content), mnemonicLabel("Con_trols", GTK_WIDGET(list_)));
    gtk_box_append(GTK_BOX(content), hint);
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        GtkWidget* row = gtk_list_box_row_new();
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        for (auto* margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                 gtk_widget_set_margin_start, gtk_widget_set_margin_end})
            margin(line, 6);
        GtkWidget* name = gtk_label_new(std::string(controlAt(index).name()).c_str());
        gtk_label_set_xalign(GTK_LABEL(name), 0);
        gtk_widget_set_hexpand(name, TRUE);
        GtkWidget* key = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(key), 1);
        gtk_box_append(GTK_BOX(line), name);
        gtk_box_append(GTK_BOX(line), key);
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), line);
        gtk_list_box_append(list_, row);
        rows_[index] = GTK_LIST_BOX_ROW(row);
        keyLabels_[index] = GTK_LABEL(key);
    }
    g_signal_connect(list_, "row-selected", G_CALLBACK(onRowSelected), this);
    g_signal_connect(list_, "row-activated", G_CALLBACK(onRowActivated), this);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(list_));
    gtk_box_append(GTK_BOX(content), scrolled);

    // The selected control's key, from the list of keys, or none.
    std::vector<std::string> keyNames {"none"};
    for (std::size_t position = 0; position < ArcadeKey::count; ++position)
        keyNames.push_back(Settings::keyName(ArcadeKey::fromOrderIndex(position)));
    std::vector<const char*> keyStrings;
    for (const std::string& name : keyNames)
        keyStrings.push_back(name.c_str());
    keyStrings.push_back(nullptr);
    key_ = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(keyStrings.data()));
    gtk_widget_set_name(GTK_WIDGET(key_), keyName);
    gtk_widget_set_hexpand(GTK_WIDGET(key_), TRUE);
    g_signal_connect(key_, "notify::selected", G_CALLBACK(onKeyChosen), this);
    clear_ = gtk_button_new_with_mnemonic("_Clear");
    gtk_widget_set_name(clear_, clearName);
    g_signal_connect(clear_, "clicked", G_CALLBACK(onClear), this);
    GtkWidget* keyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(keyRow), mnemonicLabel("_Key:", GTK_WIDGET(key_)));
    gtk_box_append(GTK_BOX(keyRow), GTK_WIDGET(key_));
    gtk_box_append(GTK_BOX(keyRow), clear_);
    gtk_box_append(GTK_BOX(content), keyRow);

    // Opposite directions held at once.
    opposites_ = settingRow(content, oppositesChoices, oppositesName,
        "_Opposite directions:", "Opposite directions held at once", G_CALLBACK(onOppositesChosen));
    mode_ = settingRow(content, modeChoices, modeName, "The stick sen_ds:", "What the stick sends the page",
        G_CALLBACK(onModeChosen));
    repeat_ = settingRow(
        content, repeatChoices, repeatName, "Key repe_at:", "Held keys repeat", G_CALLBACK(onRepeatChosen));

    GtkWidget* reset = gtk_button_new_with_mnemonic("_Reset to Default");
    gtk_widget_set_name(reset, resetName);
    setAccessibleLabel(reset, "Reset to default");
    gtk_widget_set_halign(reset, GTK_ALIGN_END);
    g_signal_connect(reset, "clicked", G_CALLBACK(onReset), this);
    gtk_box_append(GTK_BOX(content), reset);

    // Keys pressed anywhere in the window are looked at before the focused widget's own bindings.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
    // Ctrl+W closes it, as it closes the arcade's window; Escape is a key a control can send.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(
            gtk_shortcut_trigger_parse_string("<Control>w"), gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts);

    const bool siteHasMap = siteOrigin_ && handlers_.mapOf && handlers_.mapOf(siteOrigin_);
    rebuildScopes(siteHasMap);
    g_signal_connect(scope_, "notify::selected", G_CALLBACK(onScopeChanged), this);
    gtk_list_box_select_row(list_, rows_[0]);
    gtk_window_set_focus(window_, GTK_WIDGET(rows_[0]));
}

StickControlsWindow::~StickControlsWindow()
{
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(list_, this);
    g_signal_handlers_disconnect_by_data(scope_, this);
    g_signal_handlers_disconnect_by_data(key_, this);
    g_signal_handlers_disconnect_by_data(opposites_, this);
    g_signal_handlers_disconnect_by_data(mode_, this);
    g_signal_handlers_disconnect_by_data(repeat_, this);
    g_signal_handlers_disconnect_by_data(clear_, this);
    gtk_window_destroy(window_);
    g_object_unref(window_);
}

void StickControlsWindow::present() { gtk_window_present(window_); }

void StickControlsWindow::showPressed(corvane::ControlSet pressed)
{
    if (pressed == pressed_) return;
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control = controlAt(index);
        if (pressed.contains(control) == pressed_.contains(control)) continue;
        if (pressed.contains(control))
            gtk_widget_add_css_class(GTK_WIDGET(rows_[index]), pressedClass);
        else
            gtk_widget_remove_css_class(GTK_WIDGET(rows_[index]), pressedClass);
    }
    pressed_ = pressed;
}

void StickControlsWindow::setSiteOrigin(std::optional<std::string> origin)
{
    if (origin == siteOrigin_) return;
    siteOrigin_ = std::move(origin);
    waiting_.reset();
    rebuildScopes(siteOrigin_ && handlers_.mapOf && handlers_.mapOf(siteOrigin_));
}

std::optional<std::string> StickControlsWindow::scope() const
{
    if (siteOrigin_ && gtk_drop_down_get_selected(scope_) == 0) return siteOrigin_;
    return std::nullopt;
}

void StickControlsWindow::rebuildScopes(bool preferSite)
{
    std::vector<std::string> names;
    if (siteOrigin_) names.push_back("This site (" + *siteOrigin_ + ")");
    names.emplace_back("All sites");
    std::vector<const char*> strings;
    for (const std::string& name : names)
        strings.push_back(name.c_str());
    strings.push_back(nullptr);
    GtkStringList* model = gtk_string_list_new(strings.data());
    updating_ = true;
    gtk_drop_down_set_model(scope_, G_LIST_MODEL(model));
    gtk_drop_down_set_selected(scope_, siteOrigin_ && !preferSite ? 1 : 0);
    updating_ = false;
    g_object_unref(model);
    loadScope();
}

KeyMap StickControlsWindow::mapOfScope() const
{
    const std::optional<std::string> origin = scope();
    std::optional<KeyMap> map = handlers_.mapOf ? handlers_.mapOf(origin) : std::nullopt;
    // A site without a map of its own follows all sites.
    if (!map && origin && handlers_.mapOf) map = handlers_.mapOf(std::nullopt);
    return map.value_or(KeyMap::standard());
}

void StickControlsWindow::loadScope()
{
    map_ = mapOfScope();
    showProblem(std::nullopt);
    showMap();
}

std::optional<StickControl> StickControlsWindow::selectedControl() const
{
    GtkListBoxRow* row = gtk_list_box_get_selected_row(list_);
    if (!row) return std::nullopt;
    const int index = gtk_list_box_row_get_index(row);
    if (index < 0 || static_cast<std::size_t>(index) >= StickControl::count) return std::nullopt;
    return controlAt(static_cast<std::size_t>(index));
}

void StickControlsWindow::assign(StickControl control, std::optional<ArcadeKey> key)
{
    waiting_.reset();
    KeyMap map = map_;
    map.assign(control, key);
    changeMap(map);
}

void StickControlsWindow::changeMap(const KeyMap& map)
{
    map_ = map;
    showMap();
    const std::optional<std::string> problem
        = handlers_.change ? handlers_.change(scope(), map_) : std::nullopt;
    // The map as the settings hold it now, which a save may have found changed in the file meanwhile
    // (by hand, or by another instance): the next change starts from it, and so keeps those edits.
    if (handlers_.mapOf) {
        map_ = mapOfScope();
        showMap();
    }
    showProblem(problem);
}

void StickControlsWindow::stopWaiting()
{
    if (!waiting_) return;
    waiting_.reset();
    showMap();
}

void StickControlsWindow::showMap()
{
    updating_ = true;
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control = controlAt(index);
        const std::string text = waiting_ == control ? waitingText : keyText(map_.key(control));
        gtk_label_set_text(keyLabels_[index], text.c_str());
        setAccessibleLabel(GTK_WIDGET(rows_[index]), std::string(control.name()) + ": " + text);
    }
    gtk_drop_down_set_selected(opposites_, static_cast<guint>(map_.opposites()));
    gtk_drop_down_set_selected(mode_, static_cast<guint>(map_.mode()));
    gtk_drop_down_set_selected(repeat_, map_.repeats() ? 1 : 0);
    updating_ = false;
    showSelection();
}

void StickControlsWindow::showSelection()
{
    const std::optional<StickControl> control = selectedControl();
    updating_ = true;
    gtk_drop_down_set_selected(key_, control ? keyPosition(map_.key(*control)) : 0);
    updating_ = false;
    gtk_widget_set_sensitive(GTK_WIDGET(key_), control.has_value());
    gtk_widget_set_sensitive(clear_, control.has_value());
    const std::string name = control ? std::string(control->name()) : std::string("the selected control");
    setAccessibleLabel(GTK_WIDGET(key_), "Key of " + name);
    setAccessibleLabel(clear_, "Clear the key of " + name);
}

void StickControlsWindow::showProblem(const std::optional<std::string>& problem)
{
    if (problem) gtk_label_set_text(problem_, ("Applied, but not saved: " + *problem).c_str());
    gtk_widget_set_visible(GTK_WIDGET(problem_), problem.has_value());
}

gboolean StickControlsWindow::onCloseRequest(GtkWindow*, gpointer self)
{
    static_cast<StickControlsWindow*>(self)->stopWaiting();
    return FALSE; // hidden, kept for the next time
}

gboolean StickControlsWindow::onKeyPressed(
    GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    // What the key shows without modifiers: Shift+1 gives 1, not !.
    std::optional<guint> unmodified;
    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller))) {
        guint plain = 0;
        if (gdk_display_translate_key(gtk_widget_get_display(GTK_WIDGET(self->window_)), keycode,
                static_cast<GdkModifierType>(0), static_cast<int>(gdk_key_event_get_layout(event)), &plain,
                nullptr, nullptr, nullptr))
            unmodified = plain;
    }
    const std::optional<ArcadeKey> key = arcadeKeyFor(keyval, unmodified);
    if (self->waiting_) {
        // Whatever the key: a key the page is never sent (F1, Home, …) leaves the control as it was.
        if (key)
            self->assign(*self->waiting_, *key);
        else
            self->stopWaiting();
        return TRUE;
    }
    if (!key || movesFocus(*key)) return FALSE;
    if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return FALSE; // shortcuts
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
    if (!focus
        || !(focus == GTK_WIDGET(self->list_) || gtk_widget_is_ancestor(focus, GTK_WIDGET(self->list_))))
        return FALSE;
    const std::optional<StickControl> control = self->selectedControl();
    if (!control) return FALSE;
    self->assign(*control, *key);
    return TRUE;
}

void StickControlsWindow::onRowSelected(GtkListBox*, GtkListBoxRow*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    self->stopWaiting();
    self->showSelection();
}

void StickControlsWindow::onRowActivated(GtkListBox*, GtkListBoxRow* row, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const int index = gtk_list_box_row_get_index(row);
    if (index < 0 || static_cast<std::size_t>(index) >= StickControl::count) return;
    gtk_list_box_select_row(self->list_, row);
    self->waiting_ = controlAt(static_cast<std::size_t>(index));
    self->showMap();
}

void StickControlsWindow::onScopeChanged(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    if (self->updating_) return;
    self->waiting_.reset();
    self->loadScope();
}

void StickControlsWindow::onKeyChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    if (self->updating_) return;
    const std::optional<StickControl> control = self->selectedControl();
    if (!control) return;
    const std::optional<ArcadeKey> key = keyAtPosition(gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)));
    if (key == self->map_.key(*control)) return;
    self->assign(*control, key);
}

void StickControlsWindow::changeSetting(const std::function<void(KeyMap&)>& set)
{
    KeyMap map = map_;
    set(map);
    if (map == map_) return;
    waiting_.reset();
    changeMap(map);
}

void StickControlsWindow::onOppositesChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    if (self->updating_ || position > static_cast<guint>(Opposites::last)) return;
    self->changeSetting([position](KeyMap& map) { map.setOpposites(static_cast<Opposites>(position)); });
}

void StickControlsWindow::onModeChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    if (self->updating_ || position > static_cast<guint>(corvane::OutputMode::both)) return;
    self->changeSetting([position](KeyMap& map) { map.setMode(static_cast<corvane::OutputMode>(position)); });
}

void StickControlsWindow::onRepeatChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const bool on = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)) == 1;
    if (self->updating_) return;
    self->changeSetting([on](KeyMap& map) { map.setRepeat(on); });
}

GtkDropDown* StickControlsWindow::settingRow(GtkWidget* content, const char* const* choices, const char* name,
    const char* mnemonic, const char* accessibleLabel, GCallback chosen)
{
    GtkDropDown* dropDown = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(choices));
    gtk_widget_set_name(GTK_WIDGET(dropDown), name);
    gtk_widget_set_hexpand(GTK_WIDGET(dropDown), TRUE);
    setAccessibleLabel(GTK_WIDGET(dropDown), accessibleLabel);
    g_signal_connect(dropDown, "notify::selected", chosen, this);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(row), mnemonicLabel(mnemonic, GTK_WIDGET(dropDown)));
    gtk_box_append(GTK_BOX(row), GTK_WIDGET(dropDown));
    gtk_box_append(GTK_BOX(content), row);
    return dropDown;
}

void StickControlsWindow::onClear(GtkButton*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    if (auto control = self->selectedControl()) self->assign(*control, std::nullopt);
}

void StickControlsWindow::onReset(GtkButton*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    self->waiting_.reset();
    KeyMap map = KeyMap::standard();
    // The keys and the opposites come back; what the stick sends and the repeat stay as chosen.
    map.setMode(self->map_.mode());
    map.setRepeat(self->map_.repeats());
    self->changeMap(map);
}

} // namespace kelvora
