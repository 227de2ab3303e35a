// The application's actions, shortcuts and primary menu. Each window action has an application action
// of the same name, for the shortcuts and the session bus: it acts on the active window, and a window
// without that action (or no window) leaves it at that.
#include "AboutWindow.h"
#include "ArcadeWindow.h"
#include "ShortcutsWindow.h"
#include "WindowActionNames.h"

#include <gio/gio.h>

#include <string>

namespace kelvora {

namespace {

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

void onAbout(GSimpleAction*, GVariant*, gpointer application)
{
    showAboutWindow(activeWindow(GTK_APPLICATION(application)));
}

void onShortcuts(GSimpleAction*, GVariant*, gpointer application)
{
    showShortcutsWindow(activeWindow(GTK_APPLICATION(application)));
}

GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items)
{
    GMenu* menu = g_menu_new();
    for (const auto& [label, action] : items)
        g_menu_append(menu, label, action);
    return menu;
}

} // namespace

void ArcadeWindow::installMenus(GtkApplication* application)
{
    GActionMap* actions = G_ACTION_MAP(application);
    addAction(actions, "quit", onQuit, application);
    addAction(actions, "close", onClose, application);
    addAction(actions, "about", onAbout, application);
    addAction(actions, "shortcuts", onShortcuts, application);
    for (const EditingAction& editing : editingActions)
        addAction(actions, editing.name, onWindowAction, application);
    for (const char* name : actionNames::windowActions)
        addAction(actions, name, onWindowAction, application);

    for (const Shortcut& shortcut : shortcuts) {
        if (!shortcut.action) continue; // the window handles it itself
        const char* keys[] = {shortcut.keys, shortcut.otherKeys, nullptr};
        gtk_application_set_accels_for_action(application, shortcut.action, keys);
    }
}

GMenuModel* ArcadeWindow::primaryMenu()
{
    GMenu* menu = g_menu_new();
    GMenu* sections[] = {
        section({{"Stick Controls\u2026", "app.stick-controls"},
            {"Show Controller Debug", "app.toggle-controller-debug"},
            {"Show Input History", "app.toggle-input-history"}, {"Fullscreen", "app.fullscreen"}}),
        section({{"Open the Demo Arcade", "app.open-demo"}}),
        section({{"Keyboard Shortcuts", "app.shortcuts"}, {"About Kelvora Arcade", "app.about"},
            {"Quit", "app.quit"}}),
    };
    for (GMenu* part : sections) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
        g_object_unref(part);
    }
    return G_MENU_MODEL(menu);
}

} // namespace kelvora
