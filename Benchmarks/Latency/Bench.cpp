// The benchmark's pages and queues: loading a page until its channel and clock are up, the panel,
// the focus, and work on the page queue.
#include "Bench.h"

#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <cstdio>

#include "ProcessCpu.h"

namespace kelvora::bench {

Bench::Bench(Options options, Parts parts)
    : options_(options)
    , parts_(std::move(parts))
{
    for (std::size_t i = 0; i < pressed_.size(); ++i) {
        pressed_[i].assign(64, 0);
        pressed_[i][0] = corvane::StickID::inputReportType;
        // One bit per report: 0x10, 0x20, 0x40 and 0x80 for i from 0 to 3. A fifth would be
        // shifted out of the byte and press nothing.
        pressed_[i][4] = static_cast<std::uint8_t>(0x10 << i); // space, z, x, c
    }
    released_.assign(64, 0);
    released_[0] = corvane::StickID::inputReportType;
    std::string why;
    keyboard_ = kelvora::testing::XTestKeyboard::open(xtestKeys_, why);
    // Without a keyboard the reason is kept and keyboard_ stays null, which load() tests before it
    // gives the window the focus.
    if (!keyboard_) xtestMissing_ = why;
}

bool Bench::onPageQueue(const std::function<void(AppDelegate&)>& work)
{
    // The posted item shares ownership of the flag, so it can still set it after the wait below
    // has given up and this call has returned false.
    auto done = std::make_shared<std::atomic<bool>>(false);
    parts_.pageQueue->post([delegate = parts_.keypathDelegate, work, done] {
        work(*delegate);
        *done = true;
        // Wakes the default main context, which may be blocked with nothing to do; the flag is set
        // first, so the woken wait finds it true.
        g_main_context_wakeup(nullptr);
    });
    return runUntil([&] { return done->load(); }, 10);
}

bool Bench::channelInUse()
{
    std::atomic<bool> inUse {false};
    auto delivery = parts_.delivery;
    onPageQueue([&](AppDelegate&) { inUse = delivery->channelInUse(); });
    return inUse;
}

void Bench::setPanel(bool shown)
{
    // The delegates offer only a toggle, so each is flipped only when it differs from the wish.
    // This one lives on the main thread and is called directly; the other is reached through its
    // queue.
    if (parts_.evaluationDelegate->panelVisible() != shown) parts_.evaluationDelegate->togglePanel();
    onPageQueue([shown](AppDelegate& delegate) {
        if (delegate.panelVisible() != shown) delegate.togglePanel();
    });
}

void Bench::setHistory(bool shown)
{
    if (parts_.evaluationDelegate->historyVisible() != shown) parts_.evaluationDelegate->toggleHistory();
    onPageQueue([shown](AppDelegate& delegate) {
        if (delegate.historyVisible() != shown) delegate.toggleHistory();
    });
}

bool Bench::load(const std::string& html, bool panel, bool history)
{
    // The history shows the panel with it: set first, so the panel's own wish comes last.
    setHistory(history);
    setPanel(panel);
    bool loaded = false;
    const gulong handler = g_signal_connect(parts_.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
        }),
        &loaded);
    // Emptied before the load, so that a clock answer left by the previous document cannot end the
    // wait for this one's.
    parts_.answers->clock.clear();
    webkit_web_view_load_html(parts_.view, html.c_str(), "http://localhost/");
    // A web process that dies also ends the wait; loaded is then still false and the load fails.
    runUntil([&] { return loaded || parts_.answers->webProcessGone; }, 60);
    g_signal_handler_disconnect(parts_.view, handler);
    if (!loaded) return false;
    parts_.evaluationDelegate->arcadePageLoaded();
    onPageQueue([](AppDelegate& delegate) { delegate.arcadePageLoaded(); });
    const bool channel = runUntil([&] { return channelInUse(); }, 15);
    // The result is not needed here: a clock that never answered stays empty and fails the
    // comparison with "function" below.
    runUntil([&] { return !parts_.answers->clock.empty(); }, 5);
    // Linux keeps at most 15 characters of a process name, hence the missing last letter.
    web_ = ProcessCpu::descendants(static_cast<int>(getpid()), "WebKitWebProces");
    if (keyboard_) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(parts_.window));
        if (GDK_IS_X11_SURFACE(surface)) {
            gtk_widget_grab_focus(GTK_WIDGET(parts_.view));
            keyboard_->focus(gdk_x11_surface_get_xid(surface));
        } else {
            xtestMissing_ = "not an X11 window";
        }
    }
    if (!channel) std::fprintf(stderr, "latency_bench: the document's channel did not open\n");
    if (parts_.answers->clock != "function")
        std::fprintf(stderr, "latency_bench: the page has no __kelvoraMonotonicMicros (%s)\n",
            parts_.answers->clock.c_str());
    return channel && parts_.answers->clock == "function";
}

bool Bench::focusFrame()
{
    // Cleared first, or a "true" from an earlier call would end the wait at once. If no answer
    // comes it stays empty, and the call returns false.
    parts_.answers->focused.clear();
    webkit_web_view_evaluate_javascript(
        parts_.view, "frames[0].postMessage('focus', '*')", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    runUntil([&] { return !parts_.answers->focused.empty(); }, 10);
    if (parts_.answers->focused != "true")
        std::fprintf(stderr, "latency_bench: the game's frame did not take the focus\n");
    return parts_.answers->focused == "true";
}

void Bench::quiesce()
{
    // The page queue is emptied first because its items can post to the main queue: whatever they
    // posted there is then ahead of the marker below, and has run when the marker does.
    onPageQueue([](AppDelegate&) {});
    bool ran = false;
    parts_.mainQueue->post([&ran] { ran = true; });
    runUntil([&] { return ran; }, 10);
}

} // namespace kelvora::bench
