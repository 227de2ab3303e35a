// The Stick Controls window's parts, built top to bottom: the scope, the last save's problem, the list
// of controls, the selected control's key, the map's own settings and Reset to Default. Each part has a
// widget name (for tests and styling) and one name for a screen reader: the text of the label beside
// it, or of its own label, never that text again beside another.
#include "StickControlsWindow.h"

#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <string>
#include <vector>

namespace kelvora {

namespace {

using corvane::ArcadeKey;
using corvane::StickControl;

constexpr const char* windowClass = "kelvora-stick-controls";

// In the order of corvane::Opposites.
constexpr const char* horizontalOppositesChoices[]
    = {"Both", "Neutral", "Last pressed wins", "First held wins", nullptr};
constexpr const char* verticalOppositesChoices[]
    = {"Both", "Neutral", "Last pressed wins", "First held wins", "Up wins", "Down wins", nullptr};
// In the order of corvane::OutputMode.
constexpr const char* modeChoices[] = {"Keys", "Gamepad", "Keys and gamepad", nullptr};
constexpr const char* repeatChoices[] = {"Off", "On, as the keyboard repeats", nullptr};

// The label names `target` for a screen reader too (GTK makes a mnemonic label the target's
// labelled-by relation).
GtkWidget* mnemonicLabel(const char* text, GtkWidget* target)
{
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), target);
    // A drop-down's focus is on the button inside it, which GTK 4.8 names after its type
    // ("GtkToggleButton"): the label names it as well.
    if (GTK_IS_DROP_DOWN(target))
        for (GtkWidget* child = gtk_widget_get_first_child(target); child;
             child = gtk_widget_get_next_sibling(child))
            if (GTK_IS_TOGGLE_BUTTON(child))
                gtk_accessible_update_relation(
                    GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
    return label;
}

// A button named by its label alone: GTK 4.8 also gives a button made with a mnemonic its text, the
// underline left in, as its own name ("_Clear Clear").
GtkWidget* mnemonicButton(const char* text, const char* name)
{
    GtkWidget* button = gtk_button_new_with_mnemonic(text);
    gtk_widget_set_name(button, name);
    gtk_accessible_reset_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL);
    return button;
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

void setMargins(GtkWidget* widget, int margin)
{
    for (auto* set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
             gtk_widget_set_margin_end})
        set(widget, margin);
}

} // namespace

void StickControlsWindow::setAccessibleLabel(GtkWidget* widget, const std::string& label)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// A description of its own, not a described-by relation: GTK 4.8 does not walk a described-by list
// of references safely when it reads the description.
void StickControlsWindow::setAccessibleDescription(GtkWidget* widget, const std::string& description)
{
    gtk_accessible_update_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
}

void StickControlsWindow::buildWindow(GtkWindow* parent)
{
    // A dialog of the arcade's window, for a screen reader as on screen.
    window_
        = GTK_WINDOW(g_object_new(GTK_TYPE_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_DIALOG, nullptr));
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
}

GtkWidget* StickControlsWindow::buildContent()
{
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    setMargins(content, 16);
    gtk_window_set_child(window_, content);
    return content;
}

GtkWidget* StickControlsWindow::buildScopeRow()
{
    scope_ = GTK_DROP_DOWN(gtk_drop_down_new(nullptr, nullptr));
    gtk_widget_set_name(GTK_WIDGET(scope_), scopeName);
    gtk_widget_set_hexpand(GTK_WIDGET(scope_), TRUE);
    GtkWidget* scopeRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(scopeRow), mnemonicLabel("_Scope:", GTK_WIDGET(scope_)));
    gtk_box_append(GTK_BOX(scopeRow), GTK_WIDGET(scope_));
    return scopeRow;
}

GtkWidget* StickControlsWindow::buildProblemLabel()
{
    // What went wrong with the last save, when it did.
    problem_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_set_name(GTK_WIDGET(problem_), problemName);
    gtk_label_set_wrap(problem_, TRUE);
    gtk_label_set_xalign(problem_, 0);
    gtk_label_set_selectable(problem_, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(problem_), "error");
    gtk_widget_set_visible(GTK_WIDGET(problem_), FALSE);
    return GTK_WIDGET(problem_);
}

void StickControlsWindow::buildControls(GtkWidget* content)
{
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_widget_set_name(GTK_WIDGET(list_), controlsName);
    gtk_list_box_set_selection_mode(list_, GTK_SELECTION_SINGLE);
    gtk_list_box_set_activate_on_single_click(list_, FALSE);
    GtkWidget* hint = gtk_label_new("Press a control on the stick, or select it, then press a key to give it "
                                    "that key. For an arrow key, Tab, Space, Enter, Shift, Control or Alt, "
                                    "press Enter on the control first, then the key; Escape cancels. Escape "
                                    "and every other key are also in the Key list.");
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_widget_add_css_class(hint, "dim-label");
    setAccessibleDescription(GTK_WIDGET(list_), gtk_label_get_text(GTK_LABEL(hint)));
    gtk_box_append(GTK_BOX(content), mnemonicLabel("Con_trols", GTK_WIDGET(list_)));
    gtk_box_append(GTK_BOX(content), hint);
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        GtkWidget* row = gtk_list_box_row_new();
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        setMargins(line, 6);
        GtkWidget* name
            = gtk_label_new(std::string(StickControl(static_cast<StickControl::Case>(index)).name()).c_str());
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
}

GtkWidget* StickControlsWindow::buildKeyRow()
{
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
    clear_ = mnemonicButton("_Clear", clearName);
    g_signal_connect(clear_, "clicked", G_CALLBACK(onClear), this);
    GtkWidget* keyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(keyRow), mnemonicLabel("_Key:", GTK_WIDGET(key_)));
    gtk_box_append(GTK_BOX(keyRow), GTK_WIDGET(key_));
    gtk_box_append(GTK_BOX(keyRow), clear_);
    return keyRow;
}

void StickControlsWindow::buildSettingRows(GtkWidget* content)
{
    horizontalOpposites_ = settingRow(content, horizontalOppositesChoices, horizontalOppositesName,
        "_Left with right:", "Left and right held at once", G_CALLBACK(onHorizontalOppositesChosen));
    verticalOpposites_ = settingRow(content, verticalOppositesChoices, verticalOppositesName,
        "_Up with down:", "Up and down held at once", G_CALLBACK(onVerticalOppositesChosen));
    mode_ = settingRow(content, modeChoices, modeName, "The stick sen_ds:", "What the stick sends the page",
        G_CALLBACK(onModeChosen));
    repeat_ = settingRow(
        content, repeatChoices, repeatName, "Key repe_at:", "Held keys repeat", G_CALLBACK(onRepeatChosen));
}

GtkWidget* StickControlsWindow::buildResetButton()
{
    GtkWidget* reset = mnemonicButton("_Reset to Default", resetName);
    gtk_widget_set_halign(reset, GTK_ALIGN_END);
    g_signal_connect(reset, "clicked", G_CALLBACK(onReset), this);
    return reset;
}

void StickControlsWindow::installKeyHandling()
{
    // Keys pressed anywhere in the window are looked at before the focused widget's own bindings.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
    // Ctrl+W closes it, as it closes the arcade's window, and Escape, as it closes a dialog: after a
    // row waiting for a key, a drop-down's list or a popover had it and did not take it.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    for (const char* trigger : {"<Control>w", "Escape"})
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(
                gtk_shortcut_trigger_parse_string(trigger), gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts);
}

GtkDropDown* StickControlsWindow::settingRow(GtkWidget* content, const char* const* choices, const char* name,
    const char* mnemonic, const char* description, GCallback chosen)
{
    GtkDropDown* dropDown = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(choices));
    gtk_widget_set_name(GTK_WIDGET(dropDown), name);
    gtk_widget_set_hexpand(GTK_WIDGET(dropDown), TRUE);
    setAccessibleDescription(GTK_WIDGET(dropDown), description);
    g_signal_connect(dropDown, "notify::selected", chosen, this);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(row), mnemonicLabel(mnemonic, GTK_WIDGET(dropDown)));
    gtk_box_append(GTK_BOX(row), GTK_WIDGET(dropDown));
    gtk_box_append(GTK_BOX(content), row);
    return dropDown;
}

} // namespace kelvora
