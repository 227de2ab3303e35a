// A real WebKitGTK web view in a presented GTK window, and ways to wait on it: main-loop iterations
// until a condition holds, with a generous deadline, never a fixed pause.
#pragma once

#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <webkit/webkit.h>

namespace kelvora::testing {

// The gamepad's script at the start of every document, as the application's window has it.
inline void addGamepadScript(WebKitWebView* view)
{
    WebKitUserScript* script = webkit_user_script_new(GamepadScript::documentStart().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

// The script's result in the view's top document as text, or "error: " and the engine's message;
// `wait` runs the main loop until its condition holds (false at its deadline).
inline std::string evaluateScript(WebKitWebView* view, const std::string& script,
    const std::function<bool(const std::function<bool()>&)>& wait)
{
    // Shared with the callback, which may outlive this call if the deadline passes.
    auto result = std::make_shared<std::optional<std::string>>();
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
                static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (error) {
                **out = std::string("error: ") + error->message;
                g_error_free(error);
                return;
            }
            char* text = jsc_value_to_string(value);
            **out = text ? text : "";
            g_free(text);
            g_object_unref(value);
        },
        new std::shared_ptr<std::optional<std::string>>(result));
    if (!wait([&] { return result->has_value(); })) return "no result (deadline passed or web process gone)";
    return **result;
}

class WebViewFixture : public ::testing::Test {
protected:
    static constexpr gint64 deadlineSeconds = 60; // a slow two-core machine under parallel tests

    void SetUp() override
    {
        static const bool displayOpen = gtk_init_check();
        ASSERT_TRUE(displayOpen) << "no display: run the page tests under xvfb-run -a";
        session_ = webkit_network_session_new_ephemeral();
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr));
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 900, 700);
        gtk_window_set_child(window_, GTK_WIDGET(view_));
        gtk_window_present(window_);
        g_signal_connect(view_, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                if (event == WEBKIT_LOAD_FINISHED) static_cast<WebViewFixture*>(self)->loadFinished_ = true;
            }),
            this);
        g_signal_connect(view_, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) {
                static_cast<WebViewFixture*>(self)->loadError_ = error->message;
                return FALSE;
            }),
            this);
        g_signal_connect(view_, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                static_cast<WebViewFixture*>(self)->webProcessGone_ = true;
            }),
            this);
    }

    void TearDown() override
    {
        if (window_) gtk_window_destroy(window_);
        if (session_) g_object_unref(session_);
    }

    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return window_; }

    // Kills the web process and waits until the view has noticed; the next load starts a new one.
    bool killWebProcess()
    {
        webkit_web_view_terminate_web_process(view_);
        const gint64 deadline = g_get_monotonic_time() + deadlineSeconds * G_USEC_PER_SEC;
        while (!webProcessGone_ && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, FALSE);
        const bool gone = webProcessGone_;
        webProcessGone_ = false;
        return gone;
    }

    // Iterates the main loop until the condition holds; false at the deadline or if the web
    // process died (a failing sandbox, say), so a broken page fails at once instead of hanging.
    bool runUntil(const std::function<bool()>& condition)
    {
        const gint64 deadline = g_get_monotonic_time() + deadlineSeconds * G_USEC_PER_SEC;
        // Only wakes the loop to look at the deadline; the condition is checked after every event.
        const guint wake = g_timeout_add(
            100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool held;
        while (!(held = condition()) && !webProcessGone_ && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(wake);
        return held;
    }

    void load(const std::string& url)
    {
        loadFinished_ = false;
        loadError_.reset();
        webkit_web_view_load_uri(view_, url.c_str());
        ASSERT_TRUE(runUntil([&] { return loadFinished_; })) << "loading " << url;
        ASSERT_FALSE(loadError_) << *loadError_;
    }

    void reload()
    {
        loadFinished_ = false;
        webkit_web_view_reload(view_);
        ASSERT_TRUE(runUntil([&] { return loadFinished_; }));
    }

    // The script's result as text, or "error: " and the engine's message.
    std::string evaluate(const std::string& script)
    {
        return evaluateScript(
            view_, script, [this](const std::function<bool()>& done) { return runUntil(done); });
    }

    // Evaluates the query until it gives the expected text (scripts run in order, so this is normally
    // the first answer); returns the last answer.
    std::string waitFor(const std::string& query, const std::string& expected)
    {
        std::string answer;
        runUntil([&] { return (answer = evaluate(query)) == expected; });
        return answer;
    }

private:
    WebKitNetworkSession* session_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    bool loadFinished_ = false;
    std::optional<std::string> loadError_;
    bool webProcessGone_ = false;
};

} // namespace kelvora::testing
