// The fast road into the page: a socket of ours per document, read by the application's extension in
// the web process. PageChannel, on the main thread, opens a socket for each document that asks and
// closes it when the document goes, and tells the PageDelivery that writes to it; until a document's
// channel is up, and when the extension is not there, the delivery goes through script evaluation.
#pragma once

#include "PageDelivery.h"

#include <CorvaneUSB/Queue/MainQueue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <webkit/webkit.h>

namespace kelvora {

class PageChannel {
public:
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

    WebKitWebView* view_;
    std::weak_ptr<PageDelivery> delivery_;
    corvane::MainQueue& pageQueue_;
    std::function<void(const std::string&)> log_;
    std::uint64_t generation_ = 0;
    bool everAsked_ = false;
    bool toldMissing_ = false;
};

} // namespace kelvora
