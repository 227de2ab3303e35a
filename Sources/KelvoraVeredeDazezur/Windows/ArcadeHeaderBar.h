// The arcade window's header bar and what it sits on: Back and Reload, the application's name with the
// page's title under it, and the primary menu. In fullscreen the bar hides over the page and comes back
// while the pointer is at the top edge. Main thread.
#pragma once

#include "HeaderReveal.h"

#include <adwaita.h>
#include <webkit/webkit.h>

namespace kelvora {

class ArcadeHeaderBar {
public:
    // Puts `content` (the page, `view`, with what is drawn over it) under the bar; `menu` is the primary
    // menu, `actionPrefix` the prefix of the window's actions the buttons run.
    ArcadeHeaderBar(WebKitWebView* view, GtkWidget* content, GMenuModel* menu, const char* actionPrefix);
    ~ArcadeHeaderBar();
    ArcadeHeaderBar(const ArcadeHeaderBar&) = delete;
    ArcadeHeaderBar& operator=(const ArcadeHeaderBar&) = delete;

    // The window's content: the bar over the view.
    GtkWidget* content() const { return GTK_WIDGET(flap_); }
    // Watches the pointer over `window` for the top edge while in fullscreen.
    void watchPointer(GtkWindow* window);
    void setFullscreen(bool on);
    bool shown() const { return reveal_.shown; }
    GtkMenuButton* menuButton() const { return menuButton_; }

private:
    static void onTitle(WebKitWebView* view, GParamSpec*, gpointer self);
    static void onMotion(GtkEventControllerMotion*, double x, double y, gpointer self);
    static void onLeave(GtkEventControllerMotion*, gpointer self);
    bool menuOpen() const;
    void apply();

    WebKitWebView* view_;
    AdwFlap* flap_ = nullptr;
    GtkWidget* bar_ = nullptr;
    AdwWindowTitle* title_ = nullptr;
    GtkMenuButton* menuButton_ = nullptr;
    GtkWindow* window_ = nullptr; // watched, while it lives
    GtkEventController* motion_ = nullptr; // on window_
    HeaderReveal reveal_;
    guint waitForSize_ = 0; // a tick callback: the fold applies once the flap has a size
};

} // namespace kelvora
