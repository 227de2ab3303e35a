// The one window: menu bar, the arcade web view, navigation handling, the F1 monitor, the remembered frame.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "Settings.h"

namespace kelvora {

class ArcadeWindow {
public:
    struct Handlers {
        std::function<void(const std::string&)> log;
        std::function<void()> loadFinished; // a navigation finished without failing
        std::function<void()> toggleHUD; // F1, or View ▸ Show Controller Debug
    };

    // The address served from inside the binary when no arcade is configured.
    static constexpr const char* demoArcadeURL = "kelvora-demo://arcade/index.html";

    // Installs the application's menus and actions; call once, before any window is made.
    static void installMenus(GtkApplication* application);

    // Builds the web view, starts loading `url`, then builds and presents the window around it.
    ArcadeWindow(
        GtkApplication* application, const Settings& settings, const std::string& url, Handlers handlers);
    ~ArcadeWindow();
    ArcadeWindow(const ArcadeWindow&) = delete;
    ArcadeWindow& operator=(const ArcadeWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return webView_; }

private:
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(
        WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, gpointer self);
    static gboolean onKeyPressed(
        GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer self);
    static gboolean onCloseRequest(GtkWindow* window, gpointer self);

    bool isF1Keycode(guint keycode) const;

    const Settings& settings_;
    Handlers handlers_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    bool currentLoadFailed_ = false;
    bool errorPagePending_ = false;
};

} // namespace kelvora
