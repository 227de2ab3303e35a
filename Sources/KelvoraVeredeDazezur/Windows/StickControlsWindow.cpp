// The Stick Controls window in GTK 4. A row takes the key pressed while it is selected; the keys that
// move around the window (arrows, Tab, Space, Enter, the modifiers) are taken after Enter on the row,
// so the list stays usable from the keyboard, and Escape then cancels. Every key, Escape too, is also
// in the list of keys.
#include "StickControlsWindow.h"

#include "GdkKeyTable.h"
#include "StickControlsWindowInput.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora {

namespace {

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

// Edits the key map of one scope, a site or all sites, working on map_, a copy of what
// handlers_.mapOf gives. Changes from key presses, drop-downs and buttons meet in changeMap, which
// draws the map, hands it to handlers_.change and reads it back. waiting_ names the control whose
// row takes the next key; updating_ is true while the code itself sets a drop-down, so that the
// change handlers ignore it. The handlers hold a plain pointer to this object, so they are
// disconnected before the window is destroyed.
constexpr const char* waitingText = "press a key\u2026";

// The index is a row's place in the list, in rows_ and in keyLabels_ as well as the control's case
// value, so these must keep one order. It must be below StickControl::count.
StickControl controlAt(std::size_t index) { return StickControl(static_cast<StickControl::Case>(index)); }

std::string keyText(std::optional<ArcadeKey> key) { return key ? Settings::keyName(*key) : "none"; }

// The key drop-down: none, then every key in key order.
guint keyPosition(std::optional<ArcadeKey> key)
{
    // Position 0 is "none", so the keys sit one further down than their order index: index 0 is at
    // position 1.
    return key ? static_cast<guint>(key->orderIndex() + 1) : 0;
}

std::optional<ArcadeKey> keyAtPosition(guint position)
{
    // Also catches GTK_INVALID_LIST_POSITION, the largest guint, which a drop-down gives when
    // nothing is selected. The last valid position, ArcadeKey::count, gives order index count - 1.
    if (position == 0 || position > ArcadeKey::count) return std::nullopt;
    return ArcadeKey::fromOrderIndex(position - 1);
}

} // namespace

StickControlsWindow::StickControlsWindow(
    GtkWindow* parent, std::optional<std::string> siteOrigin, Handlers handlers)
    : handlers_(std::move(handlers))
    , siteOrigin_(std::move(siteOrigin))
{
    buildWindow(parent);
    GtkWidget* content = buildContent();
    gtk_box_append(GTK_BOX(content), buildScopeRow());
    gtk_box_append(GTK_BOX(content), buildProblemLabel());
    buildControls(content);
    gtk_box_append(GTK_BOX(content), buildKeyRow());
    buildSettingRows(content);
    gtk_box_append(GTK_BOX(content), buildResetButton());
    installKeyHandling();

    // A site without a map of its own opens on "All sites", so that a first change does not go to
    // the site unasked.
    const bool siteHasMap = siteOrigin_ && handlers_.mapOf && handlers_.mapOf(siteOrigin_);
    rebuildScopes(siteHasMap);
    // Connected after the first rebuildScopes, which has already loaded the scope by itself.
    g_signal_connect(scope_, "notify::selected", G_CALLBACK(onScopeChanged), this);
    gtk_list_box_select_row(list_, rows_[0]);
    gtk_window_set_focus(window_, GTK_WIDGET(rows_[0]));
}

StickControlsWindow::~StickControlsWindow()
{
    // Destroying the window can still change selections and so emit signals; disconnected first,
    // they cannot reach an object that is half gone.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(list_, this);
    g_signal_handlers_disconnect_by_data(scope_, this);
    g_signal_handlers_disconnect_by_data(key_, this);
    g_signal_handlers_disconnect_by_data(horizontalOpposites_, this);
    g_signal_handlers_disconnect_by_data(verticalOpposites_, this);
    g_signal_handlers_disconnect_by_data(mode_, this);
    g_signal_handlers_disconnect_by_data(repeat_, this);
    g_signal_handlers_disconnect_by_data(clear_, this);
    gtk_window_destroy(window_);
    // gtk_window_destroy lets go of GTK's reference; this one gives back the object's own, so
    // window_ stays valid up to here.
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
    // Compares the old set with the new one, so it must come before pressed_ is overwritten.
    const std::optional<StickControl> pressedNow
        = StickControlsWindowInput::controlToSelect(pressed_, pressed);
    pressed_ = pressed;
    // A press while the window is shown picks the control, as Enter or a click can then give it a key;
    // a row waiting for a key keeps waiting.
    if (!pressedNow || waiting_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    // Selecting the row runs onRowSelected, which ends any waiting; that is why a waiting row has
    // to return above.
    GtkListBoxRow* row = rows_[pressedNow->index()];
    gtk_list_box_select_row(list_, row);
    gtk_widget_grab_focus(GTK_WIDGET(row)); // the row Enter starts an assignment on
}

void StickControlsWindow::setSiteOrigin(std::optional<std::string> origin)
{
    if (origin == siteOrigin_) return;
    siteOrigin_ = std::move(origin);
    // The key waited for was meant for the old scope's map, and would otherwise be written to the
    // new one.
    waiting_.reset();
    rebuildScopes(siteOrigin_ && handlers_.mapOf && handlers_.mapOf(siteOrigin_));
}

std::optional<std::string> StickControlsWindow::scope() const
{
    // Position 0 is the site only when there is one; without a site the list holds "All sites"
    // alone, at that same position.
    if (siteOrigin_ && gtk_drop_down_get_selected(scope_) == 0) return siteOrigin_;
    return std::nullopt;
}

void StickControlsWindow::rebuildScopes(bool preferSite)
{
    std::vector<std::string> names;
    if (siteOrigin_) names.push_back("This site (" + *siteOrigin_ + ")");
    names.emplace_back("All sites");
    // These point into the strings of names, so names must be complete first: a later push_back
    // could move them. GTK copies the text into the list.
    std::vector<const char*> strings;
    for (const std::string& name : names)
        strings.push_back(name.c_str());
    strings.push_back(nullptr);
    GtkStringList* model = gtk_string_list_new(strings.data());
    // Both calls below can emit notify::selected. Muted, they leave the loading to the single
    // loadScope at the end, which runs even when the position stays the same.
    updating_ = true;
    gtk_drop_down_set_model(scope_, G_LIST_MODEL(model));
    gtk_drop_down_set_selected(scope_, siteOrigin_ && !preferSite ? 1 : 0);
    updating_ = false;
    g_object_unref(model);
    loadScope();
}

KeyMap StickControlsWindow::mapOfScope() const
{
    // Looks for a map in three steps: the scope's own, then the one for all sites, then the
    // standard map, which also serves when there is no mapOf handler.
    const std::optional<std::string> origin = scope();
    std::optional<KeyMap> map = handlers_.mapOf ? handlers_.mapOf(origin) : std::nullopt;
    // A site without a map of its own follows all sites.
    if (!map && origin && handlers_.mapOf) map = handlers_.mapOf(std::nullopt);
    return map.value_or(KeyMap::standard());
}

void StickControlsWindow::loadScope()
{
    map_ = mapOfScope();
    // A message about an earlier save belongs to the scope just left.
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
    // Cleared before changeMap draws, or the row would go on showing the waiting text instead of
    // its new key.
    waiting_.reset();
    KeyMap map = map_;
    map.assign(control, key);
    changeMap(map);
}

void StickControlsWindow::changeMap(const KeyMap& map)
{
    // Shown before the handler runs, so the row has its new key even if saving fails. Without a
    // mapOf handler this stays the current map.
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
    // The row still shows the waiting text, so ending the wait needs a redraw; with no wait there
    // is nothing to restore.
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
    // The values serve directly as list positions, so the order of each drop-down's entries must
    // match its enum.
    gtk_drop_down_set_selected(horizontalOpposites_, static_cast<guint>(map_.opposites().horizontal));
    gtk_drop_down_set_selected(verticalOpposites_, static_cast<guint>(map_.opposites().vertical));
    gtk_drop_down_set_selected(mode_, static_cast<guint>(map_.mode()));
    gtk_drop_down_set_selected(repeat_, map_.repeats() ? 1 : 0);
    updating_ = false;
    // Comes after updating_ is cleared, because showSelection sets and clears the flag itself and
    // would end the muting early.
    showSelection();
}

void StickControlsWindow::showSelection()
{
    const std::optional<StickControl> control = selectedControl();
    updating_ = true;
    // With no row selected the drop-down falls back to "none", and it and the clear button are
    // disabled below.
    gtk_drop_down_set_selected(key_, control ? keyPosition(map_.key(*control)) : 0);
    updating_ = false;
    gtk_widget_set_sensitive(GTK_WIDGET(key_), control.has_value());
    gtk_widget_set_sensitive(clear_, control.has_value());
    // Their names are their labels'; which control they are for is said once, as their description.
    const std::string name = control ? std::string(control->name()) : std::string("the selected control");
    setAccessibleDescription(GTK_WIDGET(key_), "The key " + name + " sends");
    setAccessibleDescription(clear_, name + " sends no key");
}

void StickControlsWindow::showProblem(const std::optional<std::string>& problem)
{
    if (problem) gtk_label_set_text(problem_, ("Applied, but not saved: " + *problem).c_str());
    gtk_widget_set_visible(GTK_WIDGET(problem_), problem.has_value());
}

gboolean StickControlsWindow::onCloseRequest(GtkWindow*, gpointer self)
{
    // Without this a window closed while waiting would take the first key pressed after it is
    // shown again.
    static_cast<StickControlsWindow*>(self)->stopWaiting();
    return FALSE; // hidden, kept for the next time
}

gboolean StickControlsWindow::onKeyPressed(
    GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    // What the key shows without modifiers: Shift+1 gives 1, not !.
    std::optional<guint> unmodified;
    // The key code is translated again with no modifiers but in the event's own layout group, so a
    // player with two layouts gets the key of the active one. If that fails, unmodified stays
    // empty and keyval decides.
    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller))) {
        guint plain = 0;
        if (gdk_display_translate_key(gtk_widget_get_display(GTK_WIDGET(self->window_)), keycode,
                static_cast<GdkModifierType>(0), static_cast<int>(gdk_key_event_get_layout(event)), &plain,
                nullptr, nullptr, nullptr))
            unmodified = plain;
    }
    StickControlsWindowInput::KeyPress press;
    press.key = GdkKeyTable::arcadeKeyFor(keyval, unmodified);
    press.waiting = self->waiting_.has_value();
    // Shift is left out on purpose: Shift with a letter still counts as a plain press of that key.
    press.shortcut = (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
    press.inList = focus
        && (focus == GTK_WIDGET(self->list_) || gtk_widget_is_ancestor(focus, GTK_WIDGET(self->list_)));
    switch (StickControlsWindowInput::keyOutcome(press)) {
    case StickControlsWindowInput::KeyOutcome::assign:
        // A waiting control comes before the selected one. press.key is read unchecked below, so
        // keyOutcome must answer assign only when the press has a key.
        if (const std::optional<StickControl> control
            = self->waiting_ ? self->waiting_ : self->selectedControl()) {
            self->assign(*control, *press.key);
            // TRUE ends the event here, so that the key just assigned does not also move the focus
            // or activate a row.
            return TRUE;
        }
        return FALSE;
    case StickControlsWindowInput::KeyOutcome::cancel:
        self->stopWaiting();
        return TRUE;
    case StickControlsWindowInput::KeyOutcome::pass:
        break;
    }
    return FALSE;
}

void StickControlsWindow::onRowSelected(GtkListBox*, GtkListBoxRow*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    self->stopWaiting();
    // Needed even after stopWaiting, which redraws only if a row was waiting.
    self->showSelection();
}

void StickControlsWindow::onRowActivated(GtkListBox*, GtkListBoxRow* row, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const int index = gtk_list_box_row_get_index(row);
    if (index < 0 || static_cast<std::size_t>(index) >= StickControl::count) return;
    // Must come before waiting_ is set: selecting another row runs onRowSelected, which clears it.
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
    // Choosing the key the control already has changes nothing and so causes no save.
    if (key == self->map_.key(*control)) return;
    self->assign(*control, key);
}

void StickControlsWindow::changeSetting(const std::function<void(KeyMap&)>& set)
{
    // Works on a copy, so the result can be compared with map_: a setting chosen again neither
    // saves nor ends a wait.
    KeyMap map = map_;
    set(map);
    if (map == map_) return;
    waiting_.reset();
    changeMap(map);
}

// The drop-downs list the rules in their order: up and down only for up with down.
void StickControlsWindow::onHorizontalOppositesChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    // The bound keeps the cast within the rules this list offers and drops
    // GTK_INVALID_LIST_POSITION, which is far above it.
    if (self->updating_ || position > static_cast<guint>(Opposites::first)) return;
    self->changeSetting([position](KeyMap& map) {
        map.setOpposites({static_cast<Opposites>(position), map.opposites().vertical});
    });
}

void StickControlsWindow::onVerticalOppositesChosen(GObject* dropDown, GParamSpec*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    if (self->updating_ || position > static_cast<guint>(Opposites::down)) return;
    // The horizontal rule is passed through from the map, since setOpposites takes both at once.
    self->changeSetting([position](KeyMap& map) {
        map.setOpposites({map.opposites().horizontal, static_cast<Opposites>(position)});
    });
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
    // The list is off, then on, as showMap sets it; another position counts as off.
    const bool on = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)) == 1;
    if (self->updating_) return;
    self->changeSetting([on](KeyMap& map) { map.setRepeat(on); });
}

void StickControlsWindow::onClear(GtkButton*, gpointer data)
{
    auto* self = static_cast<StickControlsWindow*>(data);
    // An empty key goes the same way as a chosen one, so it is saved and shown as "none"; without
    // a selected row nothing happens.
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
    // Runs even if nothing differs from map_, unlike changeSetting, so a reset reaches the change
    // handler each time, for the scope chosen now.
    self->changeMap(map);
}

} // namespace kelvora
