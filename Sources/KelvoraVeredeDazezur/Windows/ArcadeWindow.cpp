// GTK 4 and WebKitGTK side of the shell: the window, its web view and what the view reports.
#include "ArcadeWindow.h"

#include "DemoKeyMap.h"
#include "ErrorPage.h"
#include "ShortcutsWindow.h"
#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <adwaita.h>

#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

ArcadeWindow::ArcadeWindow(GtkApplication* application, Settings& settings, const std::string& url,
    RenderingChoice rendering, Handlers handlers, bool fullscreen)
    : settings_(settings)
    , handlers_(std::move(handlers))
    , arcadeURL_(url)
{
    DemoScheme::registerOnce();

    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // The stick as a gamepad, ready in every document and frame before the page's own scripts run.
    WebKitUserScript* gamepad = webkit_user_script_new(GamepadScript::documentStart().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(webView_), gamepad);
    webkit_user_script_unref(gamepad);
    g_object_ref_sink(webView_);
    WebKitSettings* webSettings = webkit_web_view_get_settings(webView_);
    webkit_settings_set_enable_developer_extras(webSettings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(webSettings, FALSE);
    webkit_settings_set_enable_fullscreen(webSettings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(webSettings, FALSE);
    applyRendering(webSettings, rendering, handlers_.log);
    gtk_widget_set_focusable(GTK_WIDGET(webView_), TRUE);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(webView_, "enter-fullscreen", G_CALLBACK(onPageEntersFullscreen), this);
    g_signal_connect(webView_, "leave-fullscreen", G_CALLBACK(onPageLeavesFullscreen), this);
    g_signal_connect(webView_, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(
        webkit_web_view_get_back_forward_list(webView_), "changed", G_CALLBACK(onHistoryChanged), this);
    networkSession_ = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_web_view_get_network_session(webView_)));
    g_signal_connect(networkSession_, "download-started", G_CALLBACK(onDownloadStarted), this);
    // WebKitGTK has no per-request timeout; its network layer gives up on its own.
    startLoad(url);

    const WindowFrame frame = settings_.windowFrame();
    adw_init();
    window_ = GTK_WINDOW(adw_application_window_new(application));
    // GTK destroys the window when it closes, which may be before this object goes: then it is null.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_window_set_title(window_, "Kelvora Arcade");
    gtk_window_set_icon_name(window_, applicationID);
    gtk_window_set_default_size(window_, frame.width, frame.height);
    if (frame.maximized) gtk_window_maximize(window_);
    if (fullscreen || frame.fullscreen) gtk_window_fullscreen(window_);
    GMenuModel* menu = primaryMenu();
    header_ = std::make_unique<ArcadeHeaderBar>(
        webView_, stickNotice_.over(GTK_WIDGET(webView_)), menu, actionPrefix);
    g_object_unref(menu);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), header_->content());
    header_->watchPointer(window_);
    header_->setFullscreen(fullscreen || frame.fullscreen);
    installActions();
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(onFullscreened), this);

    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
    // A key controller cannot stop a release (its signal has no answer); GTK's event controller can.
    GtkEventController* releases = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(releases, GTK_PHASE_CAPTURE);
    g_signal_connect(releases, "event", G_CALLBACK(onKeyEvent), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), releases);

    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
}

ArcadeWindow::~ArcadeWindow()
{
    removeActions();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    if (networkSession_) {
        g_signal_handlers_disconnect_by_data(networkSession_, this);
        g_object_unref(networkSession_);
    }
    if (webView_) {
        g_signal_handlers_disconnect_by_data(webView_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(webView_), this);
        header_.reset();
        g_object_unref(webView_);
    }
}

void ArcadeWindow::log(const std::string& message) const
{
    if (handlers_.log) handlers_.log(message);
}

void ArcadeWindow::load(const std::string& url)
{
    arcadeURL_ = url;
    startLoad(url);
}

void ArcadeWindow::playerLoadAsked(const std::string& url)
{
    ownLoad_ = url;
    state_.ownLoadAsked();
    playerLoad_ = true;
}

void ArcadeWindow::startLoad(const std::string& url)
{
    playerLoadAsked(url);
    webkit_web_view_load_uri(webView_, url.c_str());
}

void ArcadeWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        // The page that explains a failed load is a load of its own; it is not the arcade.
        self->state_.loadStarted();
        self->downloadRefused_ = false;
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        // WebKit answers an address it refuses to reach (a blocked port, say) with an empty page and
        // no failure of its own; that is a failed load, not an arcade that loaded.
        std::optional<std::string> asked = std::exchange(self->ownLoad_, std::nullopt);
        if (asked && *asked != "about:blank" && uri && std::string_view(uri) == "about:blank"
            && self->state_.load() == LoadState::Load::arcade) {
            self->state_.loadFailed();
            self->log("load failed: the web engine refused to load " + Log::address(*asked));
            self->loadFailed(*asked,
                "The web engine refused to load this address (it may use a blocked port).",
                std::exchange(self->playerLoad_, false));
        }
        if (self->state_.load() == LoadState::Load::arcade) self->playerLoad_ = false;
        if (self->state_.load() == LoadState::Load::arcade && uri && self->handlers_.documentCommitted)
            self->handlers_.documentCommitted(uri);
        return;
    }
    // WebKit reports FINISHED after a failed load as well; only a load that did not fail counts.
    if (event != WEBKIT_LOAD_FINISHED || !self->state_.loadFinished()) return;
    if (self->handlers_.loadFinished) self->handlers_.loadFinished();
    self->log("arcade loaded: " + (uri && *uri ? Log::address(uri) : std::string("?")));
    g_object_ref(view);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer webView) -> gboolean {
            gtk_widget_grab_focus(GTK_WIDGET(webView));
            return G_SOURCE_REMOVE;
        },
        view, g_object_unref);
}

gboolean ArcadeWindow::onLoadFailed(
    WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    self->state_.loadFailed();
    self->ownLoad_.reset();
    // Shown if it was the player's; the next load is the page's own unless the player asks again.
    const bool playerLoad = std::exchange(self->playerLoad_, false);
    const std::string address = uri ? uri : "";
    // Turning a download down interrupts its load; that is our decision, logged already, not a failure.
    if (self->downloadRefused_
        && g_error_matches(
            error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        self->loadFailed(address, "The address gives a file to download, not a page.", playerLoad);
        return TRUE;
    }
    const std::string description = error && error->message ? error->message : "unknown error";
    // Before the page began to load (the provisional stage) it is a failed load; after, a failed navigation.
    const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    self->log((provisional ? "load failed: " : "navigation failed: ") + description);
    // A cancelled load (the page or the player moved on) needs no explanation.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        self->loadFailed(address, description, playerLoad);
    // Handled either way: WebKit's own error page would replace the game.
    return TRUE;
}

void ArcadeWindow::loadFailed(const std::string& uri, const std::string& description, bool playerLoad)
{
    // A running arcade stays as it is after a link of its own that went nowhere: presses keep reaching
    // the game. What the player asked for is answered, whatever was shown before.
    if (state_.arcadeShown() && !playerLoad) return;
    showErrorPage(ErrorPage::Kind::loadFailed, uri, description);
}

void ArcadeWindow::onWebProcessTerminated(
    WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
        : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API                  ? "was ended by the application"
                                                                          : "crashed";
    // Nothing of the page is left: no document, no key it was told of, nothing that answers a press.
    const LoadState::Ended ended = self->state_.webProcessEnded();
    if (self->handlers_.pageGone) self->handlers_.pageGone();
    switch (ended) {
    case LoadState::Ended::arcade:
        self->log(std::string("the arcade stopped: its web process ") + what);
        break;
    case LoadState::Ended::errorPage:
        // Shown again, once, so that its Retry can be pressed; never the arcade's page on our own, which
        // may well end the same way.
        self->log(std::string("the error page stopped: its web process ") + what);
        break;
    case LoadState::Ended::errorPageAgain:
        // An error page that cannot stay up either would be shown again and again.
        self->log(std::string("the error page stopped again: its web process ") + what
            + "; quit Kelvora Arcade and start it again");
        return;
    }
    self->showErrorPage(ErrorPage::Kind::stopped, self->arcadeURL_,
        std::string("The web process that ran the arcade ") + what + ".");
}

void ArcadeWindow::showErrorPage(ErrorPage::Kind kind, const std::string& uri, const std::string& description)
{
    state_.errorPageAsked();
    const std::string page = ErrorPage::html(kind, uri, description, webkit_web_view_can_go_back(webView_));
    webkit_web_view_load_alternate_html(webView_, page.c_str(), uri.empty() ? nullptr : uri.c_str(), nullptr);
}

gboolean ArcadeWindow::onDecidePolicy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        // WebKit would save what it cannot show; an arcade window downloads nothing.
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        self->log("download refused: " + (uri ? Log::address(uri) : std::string("?")));
        if (webkit_response_policy_decision_is_main_frame_main_resource(response))
            self->downloadRefused_ = true;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The error page's two buttons.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (target != ErrorPage::retryURI && target != ErrorPage::demoURI && target != ErrorPage::backURI)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (self->state_.load() != LoadState::Load::errorPage) return TRUE;
    if (target == ErrorPage::backURI)
        self->goBack();
    else
        self->startLoad(target == ErrorPage::retryURI ? self->arcadeURL_ : demoArcadeURL);
    return TRUE;
}

void ArcadeWindow::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    if (webkit_download_get_web_view(download) != self->webView_) return;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    self->log("download refused: " + (uri ? Log::address(uri) : std::string("?")));
    webkit_download_cancel(download);
}

bool ArcadeWindow::isF1Keycode(guint keycode) const
{
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    bool matches = false;
    if (gdk_display_map_keyval(gtk_widget_get_display(GTK_WIDGET(window_)), GDK_KEY_F1, &keys, &count)) {
        for (int i = 0; i < count; ++i)
            matches = matches || keys[i].keycode == keycode;
        g_free(keys);
    }
    return matches;
}

gboolean ArcadeWindow::onKeyPressed(
    GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    // A key that completes one of the application's shortcuts (the comma of Ctrl+comma) is the
    // application's: its release must not reach the page either, which never saw it pressed.
    if (isShortcut(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller))))
        self->keysToPage_.erase(keycode);
    else
        self->keysToPage_.insert(keycode);
    // Escape from the keyboard leaves the player's fullscreen; the page's own fullscreen is WebKit's to
    // leave, and the stick's keys never come this way.
    if (keyval == GDK_KEY_Escape && gtk_window_is_fullscreen(self->window_) && !self->pageFullscreen_) {
        self->keysToPage_.erase(keycode);
        gtk_window_unfullscreen(self->window_);
        return TRUE;
    }
    // The physical F1 key, whatever the modifiers turn its symbol into.
    if (keyval != GDK_KEY_F1 && !self->isF1Keycode(keycode)) return FALSE;
    self->keysToPage_.erase(keycode);
    if (self->handlers_.togglePanel) self->handlers_.togglePanel();
    return TRUE;
}

gboolean ArcadeWindow::onKeyEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data)
{
    if (gdk_event_get_event_type(event) != GDK_KEY_RELEASE) return FALSE;
    // Only the release of a key whose press went to the page: not a shortcut's, nor one pressed in
    // another window (Ctrl+W in Stick Controls) and let go here.
    return static_cast<ArcadeWindow*>(data)->keysToPage_.erase(gdk_key_event_get_keycode(event)) == 0;
}

bool ArcadeWindow::isShortcut(GdkEvent* event)
{
    if (!event) return false;
    // Parsed once: this runs for every key pressed in the window.
    static const std::vector<GtkShortcutTrigger*> triggers = [] {
        std::vector<GtkShortcutTrigger*> parsed;
        for (const Shortcut& shortcut : shortcuts) {
            if (!shortcut.action) continue;
            for (const char* keys : {shortcut.keys, shortcut.otherKeys})
                if (GtkShortcutTrigger* trigger = keys ? gtk_shortcut_trigger_parse_string(keys) : nullptr)
                    parsed.push_back(trigger);
        }
        return parsed;
    }();
    for (GtkShortcutTrigger* trigger : triggers)
        if (gtk_shortcut_trigger_trigger(trigger, event, FALSE) != GDK_KEY_MATCH_NONE) return true;
    return false;
}

gboolean ArcadeWindow::onCloseRequest(GtkWindow*, gpointer data)
{
    auto* self = static_cast<ArcadeWindow*>(data);
    self->closing_ = true;
    self->saveFrame();
    return FALSE;
}

void ArcadeWindow::showKeyMapInDemo(const corvane::KeyMap& map)
{
    const char* uri = webkit_web_view_get_uri(webView_);
    if (!DemoScheme::serves(uri)) return;
    const std::string script = demoKeyMapScript(map);
    webkit_web_view_evaluate_javascript(
        webView_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ArcadeWindow::saveFrame()
{
    // GTK's own record of the frame: read without a round trip to the display, which may be gone.
    WindowFrame frame;
    gtk_window_get_default_size(window_, &frame.width, &frame.height);
    frame.maximized = gtk_window_is_maximized(window_);
    // The page's own fullscreen is not the player's choice, and ends with the page.
    frame.fullscreen = gtk_window_is_fullscreen(window_) && !pageFullscreen_;
    if (auto problem = settings_.saveWindowFrame(frame)) log("window size not remembered: " + *problem);
}

} // namespace kelvora
