// The channel's main-thread end: a socket pair for each document that asks, and its end with the document.
#include "PageChannel.h"

#include <KelvoraPageExtension/ChannelMessage.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace kelvora {

// Gives each web page that asks a socket pair and hands our end to the delivery on the page queue.
// WebKit's signals arrive here with a raw pointer to this object; what they mean for the delivery
// is posted, never called directly, through a weak pointer. The generation number ties each end of
// a document to the channel opened for it.
PageChannel::PageChannel(WebKitWebView* view, std::weak_ptr<PageDelivery> delivery,
    corvane::MainQueue& pageQueue, std::function<void(const std::string&)> log)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view)))
    , delivery_(std::move(delivery))
    , pageQueue_(pageQueue)
    , log_(std::move(log))
{
    g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    pageQueue_.post([delivery = delivery_] {
        if (auto strong = delivery.lock()) strong->expectChannels();
    });
}

PageChannel::~PageChannel()
{
    // The handlers hold a bare this, and others may keep the view alive, so they must go before
    // our reference does.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

gboolean PageChannel::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    if (std::string_view(webkit_user_message_get_name(message)) != channel::requestName) return FALSE;
    self->everAsked_ = true;
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one read yields one whole message.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        // The asker still gets a reply, without a descriptor; the generation stays as it was.
        webkit_user_message_send_reply(message, webkit_user_message_new(channel::requestName, nullptr));
        return TRUE;
    }
    // Room for a burst of presses and panel updates while the page is busy.
    const int room = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    GUnixFDList* handed = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the page's end
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list(channel::requestName, nullptr, handed));
    g_object_unref(handed);

    const std::uint64_t generation = ++self->generation_;
    // The descriptor travels with the work: the delivery takes it, or it is closed here if the
    // delivery is gone.
    self->pageQueue_.post([delivery = self->delivery_, fd = ends[0], generation] {
        if (auto strong = delivery.lock())
            strong->channelOpened(fd, generation);
        else
            ::close(fd);
    });
    return TRUE;
}

void PageChannel::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    // A new document: it asks for a channel of its own once it exists.
    if (event == WEBKIT_LOAD_COMMITTED) self->documentGone();
    // everAsked_ is never reset, so one request from any document silences this for good.
    if (event == WEBKIT_LOAD_FINISHED && !self->everAsked_ && !self->toldMissing_) {
        self->toldMissing_ = true;
        if (self->log_) self->log_("page extension did not load: key events go through script evaluation");
    }
}

void PageChannel::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<PageChannel*>(data)->documentGone();
}

void PageChannel::documentGone()
{
    // Before the first request the generation is 0, which matches the delivery's initial 0, so
    // that end counts too. After channel 2 opens, an end posted with 1 is ignored.
    pageQueue_.post([delivery = delivery_, generation = generation_] {
        if (auto strong = delivery.lock()) strong->channelClosed(generation);
    });
}

} // namespace kelvora
