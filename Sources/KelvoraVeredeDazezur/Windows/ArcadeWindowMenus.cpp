// The application's menus and their actions, installed once; each action acts on the active window.
// Control stands in for Command in every shortcut.
#include "ArcadeWindow.h"

#include <gio/gio.h>

namespace kelvora {

namespace {

// Gives the application one set of actions, their shortcuts and a menu bar, joined by the actions'
// names. A menu item or shortcut refers to an action with the prefix "app."; GTK finds the entry
// registered without it and calls its handler with the application as user data. The handler asks
// for the active window at that moment and reaches the page or the arcade's callbacks through data
// attached to that window, so no window has to exist when the menus are installed. With no active
// window a handler does nothing, except Quit, which then ends the application.
GtkWindow* activeWindow(GtkApplication* application)
{
    return gtk_application_get_active_window(application);
}

// The view is borrowed from the window's object data, and is null when the window carries none.
// The cast from untyped data checks nothing, so whatever is stored under this key must be a
// WebKitWebView.
WebKitWebView* activeWebView(GtkApplication* application)
{
    GtkWindow* window = activeWindow(application);
    if (!window) return nullptr;
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), ArcadeWindow::webViewData));
    return view;
}

// Without an active window, or without a view attached to it, the command is dropped silently.
void editingCommand(GtkApplication* application, const char* command)
{
    if (WebKitWebView* view = activeWebView(application))
        webkit_web_view_execute_editing_command(view, command);
}

struct MenuAction {
    const char* name;
    void (*activate)(GSimpleAction*, GVariant*, gpointer);
};

// Each use defines one handler with the signature GActionEntry expects; only the command sent
// differs. The user data has to be the application, since the handler casts it to find the active
// window.
#define KELVORA_EDIT_ACTION(function, command)                                                               \
    void function(GSimpleAction*, GVariant*, gpointer application)                                           \
    {                                                                                                        \
        editingCommand(GTK_APPLICATION(application), command);                                               \
    }
// The commands are WebKit's constants except for onDelete, which passes the editing command's name
// as a plain string.
KELVORA_EDIT_ACTION(onUndo, WEBKIT_EDITING_COMMAND_UNDO)
KELVORA_EDIT_ACTION(onRedo, WEBKIT_EDITING_COMMAND_REDO)
KELVORA_EDIT_ACTION(onCut, WEBKIT_EDITING_COMMAND_CUT)
KELVORA_EDIT_ACTION(onCopy, WEBKIT_EDITING_COMMAND_COPY)
KELVORA_EDIT_ACTION(onPaste, WEBKIT_EDITING_COMMAND_PASTE)
KELVORA_EDIT_ACTION(onPasteAsPlainText, WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT)
KELVORA_EDIT_ACTION(onDelete, "Delete")
KELVORA_EDIT_ACTION(onSelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL)
#undef KELVORA_EDIT_ACTION

void onMinimize(GSimpleAction*, GVariant*, gpointer application)
{
    if (GtkWindow* window = activeWindow(GTK_APPLICATION(application))) gtk_window_minimize(window);
}

// gtk_window_close sends a close request, so the window's own handler for it runs first;
// destroying the window directly would skip that.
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

void onTogglePanel(GSimpleAction*, GVariant*, gpointer application)
{
    GtkWindow* window = activeWindow(GTK_APPLICATION(application));
    if (!window) return;
    // Two things can be absent: the window's handlers, which gives null here, and the callback
    // itself, since calling an empty std::function throws.
    if (auto* self = static_cast<ArcadeWindow::Handlers*>(
            g_object_get_data(G_OBJECT(window), ArcadeWindow::handlersData)))
        if (self->togglePanel) self->togglePanel();
}

void onStickControls(GSimpleAction*, GVariant*, gpointer application)
{
    // Only the arcade's window has handlers: from the Stick Controls window itself this does nothing.
    GtkWindow* window = activeWindow(GTK_APPLICATION(application));
    if (!window) return;
    if (auto* self = static_cast<ArcadeWindow::Handlers*>(
            g_object_get_data(G_OBJECT(window), ArcadeWindow::handlersData)))
        if (self->openStickControls) self->openStickControls();
}

void appendItem(GMenu* menu, const char* label, const char* action) { g_menu_append(menu, label, action); }

} // namespace

void ArcadeWindow::installMenus(GtkApplication* application)
{
    // The three nulls after each handler mean no parameter, no state and no state change, so even
    // the toggle is a plain trigger whose state lives elsewhere. "hide" and "minimize" share one
    // handler.
    static const GActionEntry entries[] = {
        {"hide", onMinimize, nullptr, nullptr, nullptr, {}},
        {"quit", onQuit, nullptr, nullptr, nullptr, {}},
        {"undo", onUndo, nullptr, nullptr, nullptr, {}},
        {"redo", onRedo, nullptr, nullptr, nullptr, {}},
        {"cut", onCut, nullptr, nullptr, nullptr, {}},
        {"copy", onCopy, nullptr, nullptr, nullptr, {}},
        {"paste", onPaste, nullptr, nullptr, nullptr, {}},
        {"paste-as-plain-text", onPasteAsPlainText, nullptr, nullptr, nullptr, {}},
        {"delete", onDelete, nullptr, nullptr, nullptr, {}},
        {"select-all", onSelectAll, nullptr, nullptr, nullptr, {}},
        {"toggle-controller-debug", onTogglePanel, nullptr, nullptr, nullptr, {}},
        {"stick-controls", onStickControls, nullptr, nullptr, nullptr, {}},
        {"close", onClose, nullptr, nullptr, nullptr, {}},
        {"minimize", onMinimize, nullptr, nullptr, nullptr, {}},
    };
    // The last argument becomes the gpointer of every handler above, which is why each can cast it
    // to the application.
    g_action_map_add_action_entries(G_ACTION_MAP(application), entries, G_N_ELEMENTS(entries), application);

    struct Accelerator {
        const char* action;
        const char* keys;
    };
    // Each name here must match an entry above with "app." in front: "app.undo" triggers "undo".
    // The delete action has no line, so this table binds no key to it.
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
        // GTK takes a null-terminated list of keys and replaces whatever the action had before, so
        // a second line for the same action would override the first instead of adding to it.
        const char* keys[] = {accelerator.keys, nullptr};
        gtk_application_set_accels_for_action(application, accelerator.action, keys);
    }

    GMenu* bar = g_menu_new();
    GMenu* appMenu = g_menu_new();
    GMenu* appTop = g_menu_new();
    appendItem(appTop, "Hide Kelvora Arcade", "app.hide");
    // A section without a label is set apart from its neighbours by a separator, so Hide and Quit
    // form separate groups.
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
    // The label differs from the action's name, but this is the same plain text paste that the
    // shortcut triggers.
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
    g_menu_append_submenu(bar, "View", G_MENU_MODEL(viewMenu));

    GMenu* windowMenu = g_menu_new();
    appendItem(windowMenu, "Close", "app.close");
    appendItem(windowMenu, "Minimize", "app.minimize");
    g_menu_append_submenu(bar, "Window", G_MENU_MODEL(windowMenu));

    // The menu bar can be set only once the application is registered, so this function belongs in
    // its startup or later.
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    // Each parent menu holds its own reference to its sections and submenus, and the application
    // holds one to the bar. Only the references from g_menu_new are dropped here, so a menu added
    // above must join this list or it leaks.
    for (GMenu* menu :
        {appTop, appBottom, appMenu, history, clipboard, stick, editMenu, viewMenu, windowMenu, bar})
        g_object_unref(menu);
}

} // namespace kelvora
