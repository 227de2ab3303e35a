// The fast road into the page: a socket of ours per document, read by the application's extension in
// the web process. PageDelivery writes to it from the queue that runs the page scripting (no hop to the
// GTK main thread); PageChannel, on the main thread, opens a socket for each document that asks and
// closes it when the document goes. Until a document's channel is up, and when the extension is not
// there, everything goes through script evaluation in the web view, in the same order.
#pragma once

#include "ScriptEvaluator.h"

#include <CorvaneUSB/MainQueue.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <webkit/webkit.h>

namespace kelvora {

class PageDelivery final : public ScriptEvaluator, public std::enable_shared_from_this<PageDelivery> {
public:
    // Runs `work` on the page queue after a delay: a retry of a channel that was full.
    using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

    // `webView` evaluates on the main thread, reached through `mainQueue`; this object lives on
    // `pageQueue`, where every call below is made.
    PageDelivery(std::shared_ptr<ScriptEvaluator> webView, corvane::MainQueue& mainQueue,
        corvane::MainQueue& pageQueue, Later later);
    ~PageDelivery() override;
    PageDelivery(const PageDelivery&) = delete;
    PageDelivery& operator=(const PageDelivery&) = delete;

    void evaluate(const std::string& script) override;
    // Always through the web view: only there is a script's result known.
    void evaluate(const std::string& script, Completion completion) override;
    // Through the channel the completion hears only of a failure, as the page reports it.
    void keyEvent(corvane::ArcadeKey key, bool down, Completion completion) override;

    // A document's channel (the descriptor is taken), and its end: a new document, a dead web process.
    void channelOpened(int fd, std::uint64_t generation);
    void channelClosed(std::uint64_t generation);
    void failureReported(std::uint32_t sequence, const std::string& error);

    bool channelInUse() const { return fd_ >= 0; }
    // Which document's channel is in use (each new one counts up); 0 when none is.
    std::uint64_t channelGeneration() const { return fd_ >= 0 ? generation_ : 0; }

private:
    struct Item {
        std::string message; // for the channel
        std::string script; // for the web view, should the channel not take it
        Completion completion;
        std::optional<std::uint32_t> sequence;
    };

    void deliver(Item item);
    void viaWebView(std::string script, Completion completion);
    enum class Sent { yes, full, broken };
    Sent send(const Item& item);
    void flush();
    void closeChannel();
    void retryLater();

    std::shared_ptr<ScriptEvaluator> webView_;
    corvane::MainQueue& mainQueue_;
    corvane::MainQueue& pageQueue_;
    Later later_;
    int fd_ = -1;
    std::uint64_t generation_ = 0;
    // Evaluations handed to the web view and not yet run: the channel waits for them, so nothing it
    // carries overtakes what went before.
    int outstanding_ = 0;
    std::deque<Item> waiting_;
    bool retryPending_ = false;
    std::uint32_t nextSequence_ = 0;
    // Completions of the latest key events sent through the channel, by sequence number.
    std::array<Completion, 1024> inFlight_;
};

class PageChannel {
public:
    // The folder of the installed extension (or the build tree's, for a binary of the build tree),
    // if the extension is there.
    static std::optional<std::string> extensionFolder();
    // Once, before the first web view: every web process of the context loads the extension.
    // `monotonicClock` gives every document a function that reads CLOCK_MONOTONIC (the latency
    // benchmark's one-way times); the application never sets it.
    static void loadExtension(
        WebKitWebContext* context, const std::string& folder, bool monotonicClock = false);

    // Opens a channel for each document of `view` that asks, and tells `delivery` on `pageQueue`.
    PageChannel(WebKitWebView* view, std::weak_ptr<PageDelivery> delivery, corvane::MainQueue& pageQueue,
        std::function<void(const std::string&)> log);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

private:
    static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self);
    void documentGone();
    void closeReader();

    WebKitWebView* view_;
    std::weak_ptr<PageDelivery> delivery_;
    corvane::MainQueue& pageQueue_;
    std::function<void(const std::string&)> log_;
    int readerFd_ = -1; // our end again, for the page's failure reports
    guint readerWatch_ = 0;
    std::uint64_t generation_ = 0;
    bool everAsked_ = false;
    bool toldMissing_ = false;
};

} // namespace kelvora
