// The arcade window's actions, installed on the window with it as their user data, and the application's
// menus and shortcuts that name them. The application has an action of each name as well, for its menu
// bar, its shortcuts and its session bus: it acts on the active window, and a window without that action
// (or no window) leaves it at that. Control stands in for Command in every shortcut.
#include "ArcadeWindow.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace kelvora {

namespace {

// The web view's editing commands, by the name of the action that gives each.
struct EditingAction {
    const char* name;
    const char* command;
};
constexpr EditingAction editingActions[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"paste-as-plain-text", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {"delete", "Delete"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};
constexpr const char* togglePanelAction = "toggle-controller-debug";
constexpr const char* stickControlsAction = "stick-controls";
constexpr const char* toggleHistoryAction = "toggle-input-history";

GtkWindow* activeWindow(GtkApplication* application)
{
    return gtk_application_get_active_window(application);
}

// The application's action of a window action's name: the same action of the active window.
void onWindowAction(GSimpleAction* action, GVariant*, gpointer application)
{
    GtkWindow* window = activeWindow(GTK_APPLICATION(application));
    if (!window) return;
    const std::string name
        = std::string(ArcadeWindow::actionPrefix) + "." + g_action_get_name(G_ACTION(action));
    gtk_widget_activate_action(GTK_WIDGET(window), name.c_str(), nullptr);
}

void onMinimize(GSimpleAction*, GVariant*, gpointer application)
{
    if (GtkWindow* window = activeWindow(GTK_APPLICATION(application))) gtk_window_minimize(window);
}

void onClose(GSimpleAction*, GVariant*, gpointer application)
{
    if (GtkWindow* window = activeWindow(GTK_APPLICATION(application))) gtk_window_close(window);
}

void onQuit(GSimpleAction*, GVariant*, gpointer application)
{
    // Closing the window goes through the same path as its close button, so the frame is saved.
    if (GtkWindow* window = activeWindow(GTK_APPLICATION(application)))
        gtk_window_close(window);
    else
        g_application_quit(G_APPLICATION(application));
}

void addAction(
    GActionMap* map, const char* name, void (*activate)(GSimpleAction*, GVariant*, gpointer), gpointer data)
{
    const GActionEntry entry = {name, activate, nullptr, nullptr, nullptr, {}};
    g_action_map_add_action_entries(map, &entry, 1, data);
}

void appendItem(GMenu* menu, const char* label, const char* action) { g_menu_append(menu, label, action); }

} // namespace

void ArcadeWindow::installActions()
{
    actions_ = g_simple_action_group_new();
    GActionMap* map = G_ACTION_MAP(actions_);
    for (const EditingAction& editing : editingActions)
        addAction(map, editing.name, onEdit, this);
    addAction(map, togglePanelAction, onTogglePanel, this);
    addAction(map, stickControlsAction, onOpenStickControls, this);
    addAction(map, toggleHistoryAction, onToggleHistory, this);
    gtk_widget_insert_action_group(GTK_WIDGET(window_), actionPrefix, G_ACTION_GROUP(actions_));
}

void ArcadeWindow::removeActions()
{
    if (!actions_) return;
    // The window may outlive this object: it keeps the group, which then has nothing left to activate.
    for (const EditingAction& editing : editingActions)
        g_action_map_remove_action(G_ACTION_MAP(actions_), editing.name);
    g_action_map_remove_action(G_ACTION_MAP(actions_), togglePanelAction);
    g_action_map_remove_action(G_ACTION_MAP(actions_), stickControlsAction);
    g_action_map_remove_action(G_ACTION_MAP(actions_), toggleHistoryAction);
    g_clear_object(&actions_);
}

void ArcadeWindow::onEdit(GSimpleAction* action, GVariant*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    const std::string_view name = g_action_get_name(G_ACTION(action));
    for (const EditingAction& editing : editingActions)
        if (name == editing.name) webkit_web_view_execute_editing_command(self->webView_, editing.command);
}

void ArcadeWindow::onTogglePanel(GSimpleAction*, GVariant*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (self->handlers_.togglePanel) self->handlers_.togglePanel();
}

void ArcadeWindow::onToggleHistory(GSimpleAction*, GVariant*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (self->handlers_.toggleHistory) self->handlers_.toggleHistory();
}

void ArcadeWindow::onOpenStickControls(GSimpleAction*, GVariant*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (self->handlers_.openStickControls) self->handlers_.openStickControls();
}

void ArcadeWindow::installMenus(GtkApplication* application)
{
    GActionMap* actions = G_ACTION_MAP(application);
    addAction(actions, "hide", onMinimize, application);
    addAction(actions, "quit", onQuit, application);
    for (const EditingAction& editing : editingActions)
        addAction(actions, editing.name, onWindowAction, application);
    addAction(actions, togglePanelAction, onWindowAction, application);
    addAction(actions, stickControlsAction, onWindowAction, application);
    addAction(actions, toggleHistoryAction, onWindowAction, application);
    addAction(actions, "close", onClose, application);
    addAction(actions, "minimize", onMinimize, application);

    struct Accelerator {
        const char* action;
        const char* keys;
    };
    static const Accelerator accelerators[] = {
        {"app.hide", "<Control>h"},
        {"app.quit", "<Control>q"},
        {"app.undo", "<Control>z"},
        {"app.redo", "<Control><Shift>z"},
        {"app.cut", "<Control>x"},
        {"app.copy", "<Control>c"},
        {"app.paste", "<Control>v"},
        {"app.paste-as-plain-text", "<Control><Alt><Shift>v"},
        {"app.select-all", "<Control>a"},
        {"app.stick-controls", "<Control>comma"},
        // Shown on the menu item; the window's F1 monitor consumes the key itself, so it toggles once.
        {"app.toggle-controller-debug", "F1"},
        {"app.close", "<Control>w"},
        {"app.minimize", "<Control>m"},
    };
    for (const Accelerator& accelerator : accelerators) {
        const char* keys[] = {accelerator.keys, nullptr};
        gtk_application_set_accels_for_action(application, accelerator.action, keys);
    }

    GMenu* bar = g_menu_new();
    GMenu* appMenu = g_menu_new();
    GMenu* appTop = g_menu_new();
    appendItem(appTop, "Hide Kelvora Arcade", "app.hide");
    g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(appTop));
    GMenu* appBottom = g_menu_new();
    appendItem(appBottom, "Quit Kelvora Arcade", "app.quit");
    g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(appBottom));
    g_menu_append_submenu(bar, "Kelvora Arcade", G_MENU_MODEL(appMenu));

    GMenu* editMenu = g_menu_new();
    GMenu* history = g_menu_new();
    appendItem(history, "Undo", "app.undo");
    appendItem(history, "Redo", "app.redo");
    g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(history));
    GMenu* clipboard = g_menu_new();
    appendItem(clipboard, "Cut", "app.cut");
    appendItem(clipboard, "Copy", "app.copy");
    appendItem(clipboard, "Paste", "app.paste");
    appendItem(clipboard, "Paste and Match Style", "app.paste-as-plain-text");
    appendItem(clipboard, "Delete", "app.delete");
    appendItem(clipboard, "Select All", "app.select-all");
    g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(clipboard));
    GMenu* stick = g_menu_new();
    appendItem(stick, "Stick Controls\u2026", "app.stick-controls");
    g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(stick));
    g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(editMenu));

    GMenu* viewMenu = g_menu_new();
    appendItem(viewMenu, "Show Controller Debug", "app.toggle-controller-debug");
    appendItem(viewMenu, "Input History", "app.toggle-input-history");
    g_menu_append_submenu(bar, "View", G_MENU_MODEL(viewMenu));

    GMenu* windowMenu = g_menu_new();
    appendItem(windowMenu, "Close", "app.close");
    appendItem(windowMenu, "Minimize", "app.minimize");
    g_menu_append_submenu(bar, "Window", G_MENU_MODEL(windowMenu));

    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    for (GMenu* menu :
        {appTop, appBottom, appMenu, history, clipboard, stick, editMenu, viewMenu, windowMenu, bar})
        g_object_unref(menu);
}

} // namespace kelvora
