// A real arcade window around a real WebKitGTK web view, under a display server, showing a small test
// server's game page; what the window logs and loads is counted.
#pragma once

#include <KelvoraVeredeDazezur/Windows/ArcadeWindow.h>
#include <support/TestPageServer.h>

#include <KelvoraVeredeDazezur/Page/WebViewFixture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::testing {

class ArcadeWindowTest : public ::testing::Test {
protected:
    static constexpr gint64 deadlineSeconds = 60; // a slow two-core machine under parallel tests

    void SetUp() override
    {
        // GTK's own accessibility backend for tests: what a screen reader would be told, kept in the
        // process, with no accessibility bus to reach.
        g_setenv("GTK_A11Y", "test", TRUE);
        static const bool displayOpen = gtk_init_check();
        ASSERT_TRUE(displayOpen) << "no display: run the page tests under xvfb-run -a";
        ASSERT_TRUE(server.listening());
        server.page("/game", "<!doctype html><title>game</title><p id=\"game\">game</p>");
        server.page("/level-2", "<!doctype html><title>level 2</title><p>level 2</p>");
        // No application ID: no bus, no other instance; registered, so that it may have windows.
        application_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
        folder_ = g_dir_make_tmp("kelvora-window-XXXXXX", nullptr);
        ASSERT_NE(folder_, nullptr);
        settings_ = std::make_unique<kelvora::Settings>(std::string(folder_) + "/settings.ini");

        kelvora::ArcadeWindow::Handlers handlers;
        handlers.log = [this](const std::string& message) { log.push_back(message); };
        handlers.loadFinished = [this] { ++loaded; };
        handlers.pageGone = [this] { ++gone; };
        window_ = std::make_unique<kelvora::ArcadeWindow>(application_, *settings_, server.url("/game"),
            kelvora::RenderingChoice::cpu, std::move(handlers));
        g_signal_connect(window_->webView(), "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                if (event == WEBKIT_LOAD_STARTED) ++static_cast<ArcadeWindowTest*>(self)->started;
                if (event == WEBKIT_LOAD_FINISHED) ++static_cast<ArcadeWindowTest*>(self)->finished;
            }),
            this);
        ASSERT_TRUE(runUntil([&] { return loaded == 1; })) << "the arcade's first load";
        log.clear();
    }

    void TearDown() override
    {
        GtkWindow* window = window_ ? window_->window() : nullptr;
        if (window_) g_signal_handlers_disconnect_by_data(window_->webView(), this);
        window_.reset();
        if (window) gtk_window_destroy(window);
        if (application_) g_object_unref(application_);
        if (folder_) {
            std::filesystem::remove_all(folder_);
            g_free(folder_);
        }
    }

    WebKitWebView* view() const { return window_->webView(); }
    std::string uri() const
    {
        const char* uri = webkit_web_view_get_uri(view());
        return uri ? uri : "";
    }

    bool runUntil(const std::function<bool()>& condition)
    {
        const gint64 deadline = g_get_monotonic_time() + deadlineSeconds * G_USEC_PER_SEC;
        const guint wake = g_timeout_add(
            100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool held;
        while (!(held = condition()) && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(wake);
        return held;
    }

    std::string evaluate(const std::string& script)
    {
        return evaluateScript(
            view(), script, [this](const std::function<bool()>& done) { return runUntil(done); });
    }

    // What the page shown says: its title, heading, address and reason.
    std::string shown()
    {
        return evaluate(
            "[document.title].concat(['h1', '#address', '#reason'].map(function (s) {"
            "  var e = document.querySelector(s); return e ? e.textContent : '-'; })).join(' | ')");
    }

    // Waits until the error page has loaded and its Retry button is there.
    bool errorPageUp()
    {
        return runUntil([&] {
            return finished == started && !webkit_web_view_is_loading(view())
                && evaluate("String(!!document.getElementById('retry'))") == "true";
        });
    }

    std::string stoppedPage(const std::string& how)
    {
        return "The arcade stopped | The arcade stopped | " + server.url("/game")
            + " | The web process that ran the arcade " + how + ".";
    }

    TestPageServer server;
    std::vector<std::string> log;
    int loaded = 0; // the window's loadFinished: pages of the arcade
    int gone = 0;
    int started = 0; // every load of the view, the error page's too
    int finished = 0;
    std::unique_ptr<kelvora::ArcadeWindow> window_;

private:
    GtkApplication* application_ = nullptr;
    gchar* folder_ = nullptr;
    std::unique_ptr<kelvora::Settings> settings_;
};

} // namespace kelvora::testing
