// The arcade window's actions, installed on the window with it as their user data, and what the player
// asks of the window through them: editing on the page, the debug panel, Stick Controls, Back, Reload,
// the arcade's and the demo's addresses, fullscreen. The application has an action of each name too
// (ApplicationMenus.cpp), which acts on the active window.
#include "ArcadeWindow.h"
#include "WindowActionNames.h"

#include <KelvoraVeredeDazezur/Page/Log.h>

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace kelvora {

void ArcadeWindow::installActions()
{
    actions_ = g_simple_action_group_new();
    GActionMap* map = G_ACTION_MAP(actions_);
    for (const EditingAction& editing : editingActions)
        addAction(map, editing.name, onEdit, this);
    addAction(map, actionNames::togglePanel, onTogglePanel, this);
    addAction(map, actionNames::stickControls, onOpenStickControls, this);
    addAction(map, actionNames::back, onBack, this);
    addAction(map, actionNames::reload, onReload, this);
    addAction(map, actionNames::openArcade, onOpenArcade, this);
    addAction(map, actionNames::openDemo, onOpenDemo, this);
    addAction(map, actionNames::fullscreen, onToggleFullscreen, this);
    addAction(map, actionNames::toggleHistory, onToggleHistory, this);
    gtk_widget_insert_action_group(GTK_WIDGET(window_), actionPrefix, G_ACTION_GROUP(actions_));
    updateBackAction();
}

void ArcadeWindow::removeActions()
{
    if (!actions_) return;
    // The window may outlive this object: it keeps the group, which then has nothing left to activate.
    for (const EditingAction& editing : editingActions)
        g_action_map_remove_action(G_ACTION_MAP(actions_), editing.name);
    for (const char* name : actionNames::windowActions)
        g_action_map_remove_action(G_ACTION_MAP(actions_), name);
    g_clear_object(&actions_);
}

void ArcadeWindow::updateBackAction()
{
    if (!actions_) return;
    GAction* back = g_action_map_lookup_action(G_ACTION_MAP(actions_), actionNames::back);
    if (back) g_simple_action_set_enabled(G_SIMPLE_ACTION(back), webkit_web_view_can_go_back(webView_));
}

void ArcadeWindow::onHistoryChanged(
    WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->updateBackAction();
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

void ArcadeWindow::onBack(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->goBack();
}

void ArcadeWindow::onReload(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->reload();
}

void ArcadeWindow::onOpenArcade(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->openArcade();
}

void ArcadeWindow::onOpenDemo(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->openDemo();
}

void ArcadeWindow::onToggleFullscreen(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->toggleFullscreen();
}

void ArcadeWindow::goBack()
{
    if (!webkit_web_view_can_go_back(webView_)) return;
    WebKitBackForwardListItem* item
        = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(webView_));
    const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    log("going back to " + (uri ? Log::address(uri) : std::string("?")));
    playerLoadAsked(uri ? uri : "");
    webkit_web_view_go_back(webView_);
}

void ArcadeWindow::reload()
{
    // The error page stands for the arcade's address: reloading it is its Retry.
    const char* uri = webkit_web_view_get_uri(webView_);
    if (state_.load() == LoadState::Load::errorPage || !uri || !*uri) {
        startLoad(arcadeURL_);
        return;
    }
    log("reloading " + Log::address(uri));
    playerLoadAsked(uri);
    webkit_web_view_reload(webView_);
}

void ArcadeWindow::openArcade()
{
    log("opening the arcade: " + Log::address(arcadeURL_));
    startLoad(arcadeURL_);
}

void ArcadeWindow::openDemo()
{
    log("opening the demo arcade");
    startLoad(demoArcadeURL);
}

void ArcadeWindow::toggleFullscreen()
{
    if (gtk_window_is_fullscreen(window_))
        gtk_window_unfullscreen(window_);
    else
        gtk_window_fullscreen(window_);
}

void ArcadeWindow::onFullscreened(GtkWindow* window, GParamSpec*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    const bool fullscreen = gtk_window_is_fullscreen(window);
    self->header_->setFullscreen(fullscreen);
    self->log(fullscreen ? "fullscreen" : "fullscreen left");
}

gboolean ArcadeWindow::onPageEntersFullscreen(WebKitWebView*, gpointer data)
{
    // WebKit then fills the window's screen with it; the header bar hides as for the player's own.
    static_cast<ArcadeWindow*>(data)->pageFullscreen_ = true;
    return FALSE;
}

gboolean ArcadeWindow::onPageLeavesFullscreen(WebKitWebView*, gpointer data)
{
    static_cast<ArcadeWindow*>(data)->pageFullscreen_ = false;
    return FALSE;
}

gboolean ArcadeWindow::onContextMenu(
    WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer)
{
    // Where a GNOME user looks for the edit commands: WebKit's menu for a text field, with Paste as
    // Plain Text, which it leaves out, after Paste.
    if (!webkit_hit_test_result_context_is_editable(hit)) return FALSE;
    GList* items = webkit_context_menu_get_items(menu);
    int at = 0;
    for (GList* item = items; item; item = item->next, ++at) {
        const WebKitContextMenuAction action
            = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data));
        if (action == WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT) return FALSE;
        if (action == WEBKIT_CONTEXT_MENU_ACTION_PASTE) {
            webkit_context_menu_insert(menu,
                webkit_context_menu_item_new_from_stock_action(
                    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT),
                at + 1);
            return FALSE;
        }
    }
    return FALSE;
}

} // namespace kelvora
