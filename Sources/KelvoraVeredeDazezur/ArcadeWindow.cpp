// GTK 4 and WebKitGTK side of the shell. Control stands in for Command in every shortcut.
#include "ArcadeWindow.h"

#include <gio/gio.h>

#include <string_view>

// Generated from DemoArcade/demo.gresource.xml.
extern "C" void kelvora_demo_register_resource(void);

namespace kelvora {

namespace {

constexpr const char* demoScheme = "kelvora-demo";
// Put before the request's path: "/game.js" is looked up as "/org/kelvora/Arcade/demo/game.js".
constexpr const char* demoResourcePrefix = "/org/kelvora/Arcade/demo";

GtkWindow* activeWindow(GtkApplication* application)
{
    return gtk_application_get_active_window(application);
}

// The window carries its web view as object data, set by the ArcadeWindow constructor under the
// same key. Null when no window is active or the active one carries no view; the pointer is
// borrowed.
WebKitWebView* activeWebView(GtkApplication* application)
{
    GtkWindow* window = activeWindow(application);
    if (!window) return nullptr;
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "kelvora-web-view"));
    return view;
}

// Without a view the command is dropped, so an Edit item chosen with no window open does nothing.
void editingCommand(GtkApplication* application, const char* command)
{
    if (WebKitWebView* view = activeWebView(application))
        webkit_web_view_execute_editing_command(view, command);
}

struct MenuAction {
    const char* name;
    void (*activate)(GSimpleAction*, GVariant*, gpointer);
};

// An action entry needs a plain function with no room for the command's name, so the macro makes
// one function per command. The user data is the application that installMenus passes along with
// the entries.
#define KELVORA_EDIT_ACTION(function, command)                                                               \
    void function(GSimpleAction*, GVariant*, gpointer application)                                           \
    {                                                                                                        \
        editingCommand(GTK_APPLICATION(application), command);                                               \
    }
// The commands go by WebKit's constants, except Delete, which is given by its literal name.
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
    // Serves both the hide and the minimize action.
    if (GtkWindow* window = activeWindow(GTK_APPLICATION(application))) gtk_window_minimize(window);
}

void onClose(GSimpleAction*, GVariant*, gpointer application)
{
    // Asks the window to close, which raises close-request, so onCloseRequest still saves the
    // frame.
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

// Reaches the handlers through the window's object data, since an action knows only the
// application. Nothing happens without a window, without handlers on it, or with toggleHUD unset.
void onToggleHUD(GSimpleAction*, GVariant*, gpointer application)
{
    GtkWindow* window = activeWindow(GTK_APPLICATION(application));
    if (!window) return;
    if (auto* self
        = static_cast<ArcadeWindow::Handlers*>(g_object_get_data(G_OBJECT(window), "kelvora-handlers")))
        if (self->toggleHUD) self->toggleHUD();
}

void appendItem(GMenu* menu, const char* label, const char* action) { g_menu_append(menu, label, action); }

// Serves the demo arcade from the resources compiled into the binary; nothing else is reachable.
void serveDemo(WebKitURISchemeRequest* request, gpointer)
{
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    // An empty path and "/" both mean the start page, so either one looks up the prefix followed
    // by "/index.html".
    std::string resource
        = std::string(demoResourcePrefix) + std::string(path.empty() || path == "/" ? "/index.html" : path);
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        // Finishing with an error needs a GError to pass on, so one is made should the lookup have
        // left none.
        if (!error)
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the demo arcade");
        webkit_uri_scheme_request_finish_error(request, error);
        // The request does not take over the error, so it is freed here after use.
        g_error_free(error);
        return;
    }
    // The type follows the file's ending alone; an ending not listed goes out as plain bytes, so a
    // new kind of demo file that needs a type of its own needs a line here.
    const char* type = resource.ends_with(".html") ? "text/html"
        : resource.ends_with(".css")               ? "text/css"
        : resource.ends_with(".js")                ? "text/javascript"
                                                   : "application/octet-stream";
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type);
    // The stream keeps its own reference to the bytes and the request one to the stream, so both
    // of ours can go before the page has read anything.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

// Sets up the actions, their shortcuts and the menu bar, tied together only by name: the entry
// "quit" is "app.quit" to the shortcuts and the menus. A name that differs in one of the three
// gives a dead item or shortcut, with no error from the compiler. Call it at startup, before a
// window is made.
void ArcadeWindow::installMenus(GtkApplication* application)
{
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
        {"toggle-controller-debug", onToggleHUD, nullptr, nullptr, nullptr, {}},
        {"close", onClose, nullptr, nullptr, nullptr, {}},
        {"minimize", onMinimize, nullptr, nullptr, nullptr, {}},
    };
    // The application goes in as user data too, which is what the handlers cast back from their
    // last argument.
    g_action_map_add_action_entries(G_ACTION_MAP(application), entries, G_N_ELEMENTS(entries), application);

    struct Accelerator {
        const char* action;
        const char* keys;
    };
    // Delete is left out on purpose of the key: with no shortcut bound to it, the Delete key
    // reaches the page as an ordinary key press.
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
        // Shown on the menu item; the window's F1 monitor consumes the key itself, so it toggles once.
        {"app.toggle-controller-debug", "F1"},
        {"app.close", "<Control>w"},
        {"app.minimize", "<Control>m"},
    };
    for (const Accelerator& accelerator : accelerators) {
        // GTK takes a list of shortcuts for each action and reads up to the null, so the null must
        // stay.
        const char* keys[] = {accelerator.keys, nullptr};
        gtk_application_set_accels_for_action(application, accelerator.action, keys);
    }

    GMenu* bar = g_menu_new();
    GMenu* appMenu = g_menu_new();
    GMenu* appTop = g_menu_new();
    appendItem(appTop, "Hide Kelvora Arcade", "app.hide");
    // The sections have no label and serve to set groups of items apart with a separator.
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
    g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(editMenu));

    GMenu* viewMenu = g_menu_new();
    appendItem(viewMenu, "Show Controller Debug", "app.toggle-controller-debug");
    g_menu_append_submenu(bar, "View", G_MENU_MODEL(viewMenu));

    GMenu* windowMenu = g_menu_new();
    appendItem(windowMenu, "Close", "app.close");
    appendItem(windowMenu, "Minimize", "app.minimize");
    g_menu_append_submenu(bar, "Window", G_MENU_MODEL(windowMenu));

    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    // Each parent menu and the application hold references of their own, so the ones from
    // g_menu_new are dropped here.
    for (GMenu* menu : {appTop, appBottom, appMenu, history, clipboard, editMenu, viewMenu, windowMenu, bar})
        g_object_unref(menu);
}

// Registers the demo scheme, creates the view and starts the load, then builds the window around
// the view. The load's signals arrive through the main loop, after the constructor has returned,
// so the handlers may count on a complete object.
ArcadeWindow::ArcadeWindow(
    GtkApplication* application, const Settings& settings, const std::string& url, Handlers handlers)
    : settings_(settings)
    , handlers_(std::move(handlers))
{
    // The default web context is shared by the whole process and takes a scheme once, so a second
    // window must not register it again. This has to come before the load below, which may ask for
    // a demo address.
    static bool schemeRegistered = false;
    if (!schemeRegistered) {
        kelvora_demo_register_resource();
        webkit_web_context_register_uri_scheme(
            webkit_web_context_get_default(), demoScheme, serveDemo, nullptr, nullptr);
        schemeRegistered = true;
    }

    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A new widget has a floating reference; sinking it makes one that is ours. The view therefore
    // outlives the GTK window, until the destructor lets it go.
    g_object_ref_sink(webView_);
    WebKitSettings* webSettings = webkit_web_view_get_settings(webView_);
    webkit_settings_set_enable_developer_extras(webSettings, TRUE);
    // Lets the page start sound and video without waiting for a click or key press.
    webkit_settings_set_media_playback_requires_user_gesture(webSettings, FALSE);
    webkit_settings_set_enable_fullscreen(webSettings, TRUE);
    // A sideways swipe must not leave the arcade for the previous page.
    webkit_settings_set_enable_back_forward_navigation_gestures(webSettings, FALSE);
    gtk_widget_set_focusable(GTK_WIDGET(webView_), TRUE);
    // Connected before the load is asked for, so the first load's events are not missed.
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "load-failed", G_CALLBACK(onLoadFailed), this);
    // WebKitGTK has no per-request timeout; its network layer gives up on its own.
    webkit_web_view_load_uri(webView_, url.c_str());

    const WindowFrame frame = settings_.windowFrame();
    window_ = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window_, "Kelvora Arcade");
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    // Set even when the window opens maximized: it is the size the window returns to when it is
    // unmaximized.
    gtk_window_set_default_size(window_, frame.width, frame.height);
    if (frame.maximized) gtk_window_maximize(window_);
    gtk_window_set_child(window_, GTK_WIDGET(webView_));
    // Both entries are plain pointers that the window does not own. The second one points into
    // this object, so it is valid only as long as the object lives and stays where it is.
    g_object_set_data(G_OBJECT(window_), "kelvora-web-view", webView_);
    g_object_set_data(G_OBJECT(window_), "kelvora-handlers", &handlers_);
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);

    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the window sees a key before the focused web view does, so F1 works
    // whatever the page does with its keys.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);

    gtk_window_present(window_);
    // Gives the page the keyboard from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
}

ArcadeWindow::~ArcadeWindow()
{
    if (webView_) {
        // Others may still hold the view, such as the idle focus call, so it can live on after
        // this object; its signals must no longer reach a pointer that is gone.
        g_signal_handlers_disconnect_by_data(webView_, this);
        g_object_unref(webView_);
    }
}

// Sorts real arcade loads from failed ones with two flags. A failure sets both; the explaining
// page's own start then keeps currentLoadFailed_ true and clears errorPagePending_, so its finish
// is ignored as well. The next start finds errorPagePending_ false, clears currentLoadFailed_, and
// the finish of that load counts again.
void ArcadeWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // The page that explains a failed load is a load of its own; it is not the arcade.
        self->currentLoadFailed_ = self->errorPagePending_;
        self->errorPagePending_ = false;
        return;
    }
    // WebKit reports FINISHED after a failed load as well; only a load that did not fail counts.
    if (event != WEBKIT_LOAD_FINISHED || self->currentLoadFailed_) return;
    if (self->handlers_.loadFinished) self->handlers_.loadFinished();
    const char* uri = webkit_web_view_get_uri(view);
    if (self->handlers_.log) self->handlers_.log(std::string("arcade loaded: ") + (uri && *uri ? uri : "?"));
    // The idle call runs later, when the view might otherwise be gone. This reference keeps it
    // alive, and g_object_unref, given as the destroy notify, drops it once the call has run or
    // been removed.
    g_object_ref(view);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer webView) -> gboolean {
            gtk_widget_grab_focus(GTK_WIDGET(webView));
            return G_SOURCE_REMOVE;
        },
        view, g_object_unref);
}

// Logs the reason and shows a page of our own. It returns TRUE in each case, which tells WebKit
// that the failure is dealt with and keeps its built-in error page away.
gboolean ArcadeWindow::onLoadFailed(
    WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    // Set before the test for a cancelled load, so the finish that follows a cancelled one does
    // not count as a loaded arcade either.
    self->currentLoadFailed_ = true;
    const std::string description = error && error->message ? error->message : "unknown error";
    // Before the page began to load (the provisional stage) it is a failed load; after, a failed navigation.
    const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    if (self->handlers_.log)
        self->handlers_.log((provisional ? "load failed: " : "navigation failed: ") + description);
    // A cancelled load (the page or the player moved on) needs no explanation.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
    // Must be set before the alternate page is loaded, because that page's start event reads it;
    // otherwise its finish would be taken for the arcade's.
    self->errorPagePending_ = true;
    // The description is text from outside put into HTML, so a "<" in it has to become "&lt;" to
    // show as text. The -1 means that the string ends at its zero byte.
    gchar* escaped = g_markup_escape_text(description.c_str(), -1);
    const std::string page
        = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kelvora Arcade</title></head>"
          "<body style=\"background:#0b0d1f;color:#e8ecff;font:16px system-ui,sans-serif;padding:40px\">"
          "<h1 style=\"color:#00e7ff\">The arcade could not be loaded</h1><p>"
        + std::string(escaped)
        + "</p><p style=\"color:#8d96c9\">Check the address (the --url option or arcade-url in the settings "
          "file) and the network, then start Kelvora Arcade again.</p></body></html>";
    g_free(escaped);
    // The failed address is passed along as the page's own, so the view goes on reporting that
    // address and a reload tries it again.
    webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
    return TRUE;
}

// Asks the display which hardware keys can produce F1 in the current keymap, since there may be
// several, and looks for this one among them. When the display names none, the answer is false and
// only the key's symbol decides.
bool ArcadeWindow::isF1Keycode(guint keycode) const
{
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    bool matches = false;
    if (gdk_display_map_keyval(gtk_widget_get_display(GTK_WIDGET(window_)), GDK_KEY_F1, &keys, &count)) {
        for (int i = 0; i < count; ++i)
            matches = matches || keys[i].keycode == keycode;
        // The array belongs to the caller only when the mapping succeeded.
        g_free(keys);
    }
    return matches;
}

gboolean ArcadeWindow::onKeyPressed(
    GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    // The physical F1 key, whatever the modifiers turn its symbol into.
    if (keyval != GDK_KEY_F1 && !self->isF1Keycode(keycode)) return FALSE;
    // The key is consumed even when no handler is set. Returning TRUE also stops the F1 shortcut
    // of the menu item from toggling a second time.
    if (self->handlers_.toggleHUD) self->handlers_.toggleHUD();
    return TRUE;
}

// Saves the window's frame on the way out, whether the close button, a shortcut or the
// application's quit() led here.
gboolean ArcadeWindow::onCloseRequest(GtkWindow* window, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    WindowFrame frame;
    // GTK keeps the default size at the unmaximized size, so a window closed while maximized still
    // stores the size to go back to, next to the maximized flag.
    gtk_window_get_default_size(window, &frame.width, &frame.height);
    frame.maximized = gtk_window_is_maximized(window);
    // A frame that cannot be saved is only logged; it must not keep the window from closing.
    if (auto problem = self->settings_.saveWindowFrame(frame); problem && self->handlers_.log)
        self->handlers_.log("window size not remembered: " + *problem);
    // FALSE lets GTK go on and destroy the window; TRUE would keep it open.
    return FALSE;
}

} // namespace kelvora
