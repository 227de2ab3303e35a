// The one window: header bar, the arcade web view, navigation handling, the F1 monitor, fullscreen, the
// remembered frame. Its actions are in ArcadeWindowActions.cpp, the application's menus and shortcuts in
// ApplicationMenus.cpp. Main thread; each handler runs there.
#pragma once

#include <gtk/gtk.h>

#include <CorvaneCore/KeyMap.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ArcadeHeaderBar.h"
#include "DemoScheme.h"
#include "ErrorPage.h"
#include "LoadState.h"
#include "StickNotice.h"
#include <KelvoraVeredeDazezur/Rendering/RenderingPolicy.h>
#include <KelvoraVeredeDazezur/Settings/Settings.h>

namespace kelvora {

class ArcadeWindow {
public:
    struct Handlers {
        std::function<void(const std::string&)> log;
        std::function<void()> loadFinished; // a page of the arcade finished loading, without failing
        std::function<void(const std::string& uri)>
            documentCommitted; // a page of the arcade begins, at this address
        // The web process of the page ended (it crashed, say): the page and all it was told are gone; the
        // error page follows, and the next page of the arcade is a new one.
        std::function<void()> pageGone;
        std::function<void()> togglePanel; // F1, or the menu's Show Controller Debug
        std::function<void()> openStickControls; // the menu's Stick Controls… (Ctrl+,)
        std::function<void()> toggleHistory; // the menu's Input History, or the stick's shortcut
    };

    // The address served from inside the binary when no arcade is configured.
    static constexpr const char* demoArcadeURL = DemoScheme::indexURL;
    // The one name of the application: its ID, desktop file, icon, Wayland app_id and X11 class.
    static constexpr const char* applicationID = "org.kelvora.Arcade";

    // Installs the application's actions and shortcuts; call once, before any window is made. Each of
    // the window's own actions is also the application's, which acts on the active window.
    static void installMenus(GtkApplication* application);
    // The primary menu of the header bar (a new reference).
    static GMenuModel* primaryMenu();
    // The prefix of the window's own actions ("arcade.undo").
    static constexpr const char* actionPrefix = "arcade";

    // Builds the web view, starts loading `url`, then builds and presents the window around it, in
    // fullscreen when `fullscreen` says so or the window was left in fullscreen.
    ArcadeWindow(GtkApplication* application, Settings& settings, const std::string& url,
        RenderingChoice rendering, Handlers handlers, bool fullscreen = false);
    ~ArcadeWindow();
    ArcadeWindow(const ArcadeWindow&) = delete;
    ArcadeWindow& operator=(const ArcadeWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return webView_; }
    // The notice over the page about a stick the player must do something about.
    StickNotice& stickNotice() { return stickNotice_; }
    // True once the window was asked to close; it is gone soon after.
    bool closing() const { return closing_; }

    // The built-in demo arcade, if it is the page shown, lays out its tiles for this key map.
    void showKeyMapInDemo(const corvane::KeyMap& map);

    // Remembers the window's size and whether it is maximized, in the settings file.
    void saveFrame();

    // Opens another arcade address (a later launch handed it over); Retry loads it from then on.
    void load(const std::string& url);

    // What the player asks of the window, from the header bar, the menu, a shortcut or the stick. A load
    // the player asked for that fails shows the error page, even over a running arcade.
    void goBack();
    void reload();
    void openArcade(); // the arcade's address (Alt+Home)
    void openDemo();
    void toggleFullscreen();
    bool headerBarShown() const { return header_->shown(); }

private:
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(
        WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, gpointer self);
    static gboolean onKeyPressed(
        GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer self);
    static gboolean onKeyEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);
    static bool isShortcut(GdkEvent* event);
    static gboolean onCloseRequest(GtkWindow* window, gpointer self);
    static gboolean onDecidePolicy(
        WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static void onWebProcessTerminated(
        WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
    // The window's own actions (ArcadeWindowActions.cpp), with this window as their user data.
    static void onEdit(GSimpleAction* action, GVariant*, gpointer self);
    static void onTogglePanel(GSimpleAction*, GVariant*, gpointer self);
    static void onToggleHistory(GSimpleAction*, GVariant*, gpointer self);
    static void onOpenStickControls(GSimpleAction*, GVariant*, gpointer self);
    static void onBack(GSimpleAction*, GVariant*, gpointer self);
    static void onReload(GSimpleAction*, GVariant*, gpointer self);
    static void onOpenArcade(GSimpleAction*, GVariant*, gpointer self);
    static void onOpenDemo(GSimpleAction*, GVariant*, gpointer self);
    static void onToggleFullscreen(GSimpleAction*, GVariant*, gpointer self);
    static void onFullscreened(GtkWindow* window, GParamSpec*, gpointer self);
    static gboolean onPageEntersFullscreen(WebKitWebView* view, gpointer self);
    static gboolean onPageLeavesFullscreen(WebKitWebView* view, gpointer self);
    static void onHistoryChanged(
        WebKitBackForwardList* list, WebKitBackForwardListItem*, gpointer, gpointer self);
    static gboolean onContextMenu(
        WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer self);

    void installActions();
    void removeActions();
    void updateBackAction();

    bool isF1Keycode(guint keycode) const;
    void log(const std::string& message) const;
    // A load failed: explains it with a page of our own when there is no arcade page to keep.
    void loadFailed(const std::string& uri, const std::string& description, bool playerLoad);
    void showErrorPage(ErrorPage::Kind kind, const std::string& uri, const std::string& description);
    void startLoad(const std::string& url);
    // The player asked for a load; its failure is shown until it commits or fails.
    void playerLoadAsked(const std::string& url);

    Settings& settings_;
    Handlers handlers_;
    std::string arcadeURL_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    std::unique_ptr<ArcadeHeaderBar> header_;
    WebKitNetworkSession* networkSession_ = nullptr;
    GSimpleActionGroup* actions_ = nullptr; // inserted on window_ under actionPrefix
    StickNotice stickNotice_; // above webView_
    LoadState state_; // what the view shows and loads
    bool downloadRefused_ = false; // the load under way was turned down as a download
    std::optional<std::string> ownLoad_; // an address this window asked for, until it commits
    bool playerLoad_ = false; // the load under way was the player's: its failure is shown
    std::set<guint> keysToPage_; // keycodes pressed and gone to the page, until released
    bool pageFullscreen_ = false; // the page's own fullscreen (requestFullscreen), not the player's
    bool closing_ = false;
};

} // namespace kelvora
