// The one window: menu bar, the arcade web view, navigation handling, the F1 monitor, the remembered frame.
// Its actions are in ArcadeWindowActions.cpp. Main thread; each handler runs there.
#pragma once

#include <gtk/gtk.h>

#include <CorvaneCore/KeyMap.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "DemoScheme.h"
#include "ErrorPage.h"
#include "LoadState.h"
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
        std::function<void()> togglePanel; // F1, or View ▸ Show Controller Debug
        std::function<void()> openStickControls; // Edit ▸ Stick Controls… (Ctrl+,)
        std::function<void()> toggleHistory; // View ▸ Input History
    };

    // The address served from inside the binary when no arcade is configured.
    static constexpr const char* demoArcadeURL = DemoScheme::indexURL;
    // The one name of the application: its ID, desktop file, icon, Wayland app_id and X11 class.
    static constexpr const char* applicationID = "org.kelvora.Arcade";

    // Installs the application's menus and actions; call once, before any window is made. Each of the
    // window's own actions is also the application's, which acts on the active window.
    static void installMenus(GtkApplication* application);
    // The prefix of the window's own actions ("arcade.undo").
    static constexpr const char* actionPrefix = "arcade";

    // Builds the web view, starts loading `url`, then builds and presents the window around it.
    ArcadeWindow(GtkApplication* application, Settings& settings, const std::string& url,
        RenderingChoice rendering, Handlers handlers);
    ~ArcadeWindow();
    ArcadeWindow(const ArcadeWindow&) = delete;
    ArcadeWindow& operator=(const ArcadeWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return webView_; }
    // True once the window was asked to close; it is gone soon after.
    bool closing() const { return closing_; }

    // The built-in demo arcade, if it is the page shown, lays out its tiles for this key map.
    void showKeyMapInDemo(const corvane::KeyMap& map);

    // Remembers the window's size and whether it is maximized, in the settings file.
    void saveFrame();

    // Opens another arcade address (a later launch handed it over); Retry loads it from then on.
    void load(const std::string& url);

private:
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(
        WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, gpointer self);
    static gboolean onKeyPressed(
        GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer self);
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

    void installActions();
    void removeActions();

    bool isF1Keycode(guint keycode) const;
    void log(const std::string& message) const;
    // A load failed: explains it with a page of our own when there is no arcade page to keep.
    void loadFailed(const std::string& uri, const std::string& description);
    void showErrorPage(ErrorPage::Kind kind, const std::string& uri, const std::string& description);
    void startLoad(const std::string& url);

    Settings& settings_;
    Handlers handlers_;
    std::string arcadeURL_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    WebKitNetworkSession* networkSession_ = nullptr;
    GSimpleActionGroup* actions_ = nullptr; // inserted on window_ under actionPrefix
    LoadState state_; // what the view shows and loads
    bool downloadRefused_ = false; // the load under way was turned down as a download
    std::optional<std::string> ownLoad_; // an address this window asked for, until it commits
    bool closing_ = false;
};

} // namespace kelvora
