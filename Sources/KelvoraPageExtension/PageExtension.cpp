// The application's extension in the web process: for each page it asks the view for a channel (a
// socket of the application's, one per document), reads it at high priority on the web process's
// main context, and fires key events (through each frame's key functions, in the application's world)
// and applies the debug panel's updates (through functions built once per document in the page's
// world), called with each message's values, so a press reaches the page without waiting behind the
// UI process's main thread or being parsed anew.
//
// User activation: only a script the web view evaluates runs as a user gesture. A key-down that finds
// the top document without activation is held, with everything after it, until the application has
// evaluated the grant script, which fires it inside that gesture (or, if none comes in time, without).
// A key-down that finds it active goes at once, and asks for the grant script to renew the activation.
// Under min-hold=frame a release waits, with all after it, for the page's frame after its press.
#include "ChannelMessage.h"
#include "FrameWait.h"
#include "PageFrames.h"
#include "PressesSinceFrame.h"

#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace kelvora;

// Set by the application's latency benchmark only: gives each document a clock to read, and when the
// latest message was read from a channel.
bool exposeMonotonicClock = false;
gint64 channelReadAt = 0;
// The application's own script world, shared with the web view's evaluations by its name.
WebKitScriptWorld* appWorld = nullptr;

// A held key press goes without activation after this long: the application's main thread may be busy,
// but a press is never lost to it.
constexpr guint grantWaitMilliseconds = 1000;
// The activation is renewed at most this often while key-downs find it.
constexpr gint64 renewAfterMicroseconds = G_USEC_PER_SEC;

template <class... Ways> struct Overloaded : Ways... {
    using Ways::operator()...;
};
template <class... Ways> Overloaded(Ways...) -> Overloaded<Ways...>;

// One per page, owned by the page (object data) and gone with it.
struct PageLink {
    WebKitWebPage* page = nullptr; // not owned: the link lives as long as the page
    int fd = -1;
    guint watch = 0;
    JSCContext* context = nullptr; // the current document's, in the page's world
    std::array<JSCValue*, PanelUpdate::callCount> panel {}; // and its panel functions, by PanelUpdate::Call
    bool askAgain = false; // the last request was cancelled (a provisional page): ask on document-loaded
    PageFrames frames {appWorld};
    // Messages that wait, in their order, behind the first that must: a key-down waiting for user
    // activation, or a release waiting for the page's animation frame after its press.
    std::deque<channel::ToPage> held;
    // How many at the front go without waiting for activation: they waited for a grant that came, or
    // for one that did not come in time.
    std::size_t pastGrant = 0;
    guint grantWait = 0;
    gint64 lastGrant = 0; // when the grant script last ran (g_get_monotonic_time), 0 never
    bool renewAsked = false;
    PressesSinceFrame presses;
    FrameWait frame {[this] { answer(pump()); }};

    ~PageLink()
    {
        if (grantWait) g_source_remove(grantWait);
        closeChannel();
        forgetDocument();
    }

    void forgetDocument()
    {
        for (JSCValue*& function : panel) {
            if (function) g_object_unref(function);
            function = nullptr;
        }
        if (context) g_object_unref(context);
        context = nullptr;
    }

    void closeChannel()
    {
        if (watch) g_source_remove(watch);
        if (fd >= 0) ::close(fd);
        watch = 0;
        fd = -1;
    }

    void reply(const channel::Failure& failure) const
    {
        if (fd < 0) return;
        const std::string message = channel::encode(failure);
        (void)::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void tell(const std::string& message) const
    {
        if (fd >= 0) (void)::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void askForGrant()
    {
        if (fd < 0) return;
        const std::string request = channel::encodeActivationRequest();
        (void)::send(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // Tells the application that everything up to this sequence number has been handled.
    void answer(std::optional<std::uint32_t> last) const
    {
        if (!last || fd < 0) return;
        const std::string message = channel::encodeConsumed(*last);
        (void)::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // Holds the message, or handles it with what waited before it; the sequence number of the last
    // message handled, if any was.
    std::optional<std::uint32_t> handle(std::string_view message)
    {
        auto decoded = channel::decodeToPage(message);
        if (!decoded) return std::nullopt;
        held.push_back(std::move(*decoded));
        return pump();
    }

    // Fires what is held, in order, up to the first message that must wait.
    std::optional<std::uint32_t> pump()
    {
        std::optional<std::uint32_t> last;
        while (!held.empty() && !grantWait) {
            const channel::ToPage& message = held.front();
            if (presses.holdsBack(message, frame.frames())) break; // its frame is asked for already
            const auto* event = std::get_if<channel::KeyEvent>(&message);
            if (event && event->down && pastGrant == 0 && !frames.topActive()) {
                waitForGrant();
                break;
            }
            const channel::ToPage taken = std::move(held.front());
            held.pop_front();
            if (pastGrant > 0) --pastGrant;
            last = process(taken);
        }
        return last;
    }

    void waitForGrant()
    {
        // Timers kept for an activation that is over can go now: there is none left to end.
        frames.release();
        askForGrant();
        grantWait = g_timeout_add_full(
            G_PRIORITY_HIGH, grantWaitMilliseconds,
            [](gpointer data) -> gboolean {
                auto* link = static_cast<PageLink*>(data);
                link->grantWait = 0;
                link->endGrantWait();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // What waited for the grant goes (inside it, if it came), but for what waits for a frame.
    void endGrantWait()
    {
        if (grantWait) g_source_remove(grantWait);
        grantWait = 0;
        pastGrant = held.size();
        answer(pump());
    }

    // The grant script runs (a user gesture): what was held is fired inside it, and the activation kept.
    void granted()
    {
        frames.keep();
        lastGrant = g_get_monotonic_time();
        renewAsked = false;
        if (grantWait) endGrantWait();
    }

    void dropHeld()
    {
        if (grantWait) g_source_remove(grantWait);
        grantWait = 0;
        held.clear();
        pastGrant = 0;
    }

    // Fires one message; its sequence number.
    std::uint32_t process(const channel::ToPage& message)
    {
        std::visit(Overloaded {[this](const channel::KeyEvent& event) { fire(event); },
                       [this](const channel::PanelCall& call) {
                           if (call.function < panel.size() && panel[call.function]) apply(call);
                       },
                       [this](const channel::GamepadUpdate& update) { frames.applyGamepad(update); }},
            message);
        if (presses.fired(message, frame.frames())) frame.request();
        return std::visit([](const auto& kind) { return kind.sequence; }, message);
    }

    void fire(const channel::KeyEvent& event)
    {
        // The press's latency ends as the page's listeners get it; it is told after they ran.
        const gint64 dispatched = event.down && event.arrival ? g_get_monotonic_time() : 0;
        if (auto exception = frames.fire(event)) reply({event.sequence, *exception});
        if (dispatched) tell(channel::encode(channel::Dispatched {event.arrival, dispatched}));
        if (event.down && !renewAsked && g_get_monotonic_time() - lastGrant > renewAfterMicroseconds) {
            renewAsked = true;
            askForGrant();
        }
    }

    // As the update's script would, with its values; what the script throws is never looked at.
    void apply(const channel::PanelCall& call)
    {
        const auto text = [this](const std::string& value) {
            GBytes* bytes = g_bytes_new(value.data(), value.size());
            JSCValue* string = jsc_value_new_string_from_bytes(context, bytes);
            g_bytes_unref(bytes);
            return string;
        };
        JSCValue* arguments[3] = {};
        guint count = 1;
        switch (static_cast<PanelUpdate::Call>(call.function)) {
        case PanelUpdate::Call::visibility:
            arguments[0] = jsc_value_new_boolean(context, call.flag);
            break;
        case PanelUpdate::Call::history:
            arguments[0] = jsc_value_new_boolean(context, call.flag);
            arguments[1] = text(call.first);
            arguments[2] = text(call.second);
            count = 3;
            break;
        case PanelUpdate::Call::report:
            arguments[0] = text(call.first);
            arguments[1] = text(call.second);
            count = 2;
            break;
        case PanelUpdate::Call::status:
        case PanelUpdate::Call::notice:
        case PanelUpdate::Call::hits:
            arguments[0] = text(call.first);
            break;
        }
        JSCValue* result = jsc_value_function_callv(panel[call.function], count, arguments);
        if (result) g_object_unref(result);
        for (JSCValue* argument : arguments) {
            if (argument) g_object_unref(argument);
        }
        jsc_context_clear_exception(context);
    }

    // Returns false once the other end is gone.
    bool drain()
    {
        std::vector<char> buffer(channel::maxMessage);
        std::optional<std::uint32_t> last;
        bool open = true;
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                if (exposeMonotonicClock) channelReadAt = g_get_monotonic_time();
                if (auto sequence = handle(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                    last = sequence;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        // One answer a batch: the application keeps only so much in flight.
        if (open) answer(last);
        return open;
    }

    void useChannel(int newFd)
    {
        // What the application wrote to the old channel before it opened this one comes first.
        if (fd >= 0) drain();
        closeChannel();
        fd = newFd;
        watch = g_unix_fd_add_full(
            G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int, GIOCondition, gpointer data) -> gboolean {
                auto* link = static_cast<PageLink*>(data);
                if (link->drain()) return G_SOURCE_CONTINUE;
                link->watch = 0;
                ::close(link->fd);
                link->fd = -1;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
};

void askForChannel(PageLink* link);

void onChannelAnswer(GObject* source, GAsyncResult* result, gpointer)
{
    auto* page = WEBKIT_WEB_PAGE(source);
    auto* link = static_cast<PageLink*>(g_object_get_data(G_OBJECT(page), "kelvora-link"));
    GError* error = nullptr;
    WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(page, result, &error);
    if (!answer) {
        g_error_free(error);
        if (link) link->askAgain = true;
        g_object_unref(page);
        return;
    }
    GUnixFDList* fds = webkit_user_message_get_fd_list(answer);
    if (link && fds && g_unix_fd_list_get_length(fds) == 1) {
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd >= 0) link->useChannel(fd);
    }
    g_object_unref(answer);
    g_object_unref(page);
}

void askForChannel(PageLink* link)
{
    link->askAgain = false;
    WebKitUserMessage* request = webkit_user_message_new(channel::requestName, nullptr);
    webkit_web_page_send_message_to_view(
        link->page, request, nullptr, onChannelAnswer, g_object_ref(link->page));
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    auto* link = static_cast<PageLink*>(g_object_get_data(G_OBJECT(page), "kelvora-link"));
    if (!link) return;
    link->frames.documentStarted(frame);
    if (exposeMonotonicClock) {
        // Microseconds on the clock the application's side reads too (CLOCK_MONOTONIC): one-way times,
        // in every frame's document.
        JSCContext* pageContext = webkit_frame_get_js_context_for_script_world(frame, world);
        JSCValue* clock = jsc_value_new_function(pageContext, channel::monotonicClockName,
            G_CALLBACK(+[]() -> double { return static_cast<double>(g_get_monotonic_time()); }), nullptr,
            nullptr, G_TYPE_DOUBLE, 0);
        jsc_context_set_value(pageContext, channel::monotonicClockName, clock);
        g_object_unref(clock);
        JSCValue* read = jsc_value_new_function(pageContext, channel::channelReadClockName,
            G_CALLBACK(+[]() -> double { return static_cast<double>(channelReadAt); }), nullptr, nullptr,
            G_TYPE_DOUBLE, 0);
        jsc_context_set_value(pageContext, channel::channelReadClockName, read);
        g_object_unref(read);
        g_object_unref(pageContext);
    }
    if (!webkit_frame_is_main_frame(frame)) return;
    // The old document's channel ends with it, and what waited there for its activation or its frame:
    // all of it was made for that document (with its key map), and must not reach this one.
    link->dropHeld();
    link->closeChannel();
    link->lastGrant = 0;
    link->renewAsked = false;
    link->presses.clear();
    link->frame.documentStarted(link->frames.topContext());
    if (JSCContext* appContext = link->frames.topContext()) {
        JSCValue* grant = jsc_value_new_function(appContext, channel::grantFunctionName,
            G_CALLBACK(+[](gpointer data) { static_cast<PageLink*>(data)->granted(); }), link, nullptr,
            G_TYPE_NONE, 0);
        jsc_context_set_value(appContext, channel::grantFunctionName, grant);
        g_object_unref(grant);
    }
    link->forgetDocument();
    link->context = webkit_frame_get_js_context_for_script_world(frame, world);
    const std::string panelSource = PanelScript::functions();
    if (JSCValue* functions
        = jsc_context_evaluate(link->context, panelSource.data(), static_cast<gssize>(panelSource.size()))) {
        for (guint i = 0; jsc_value_is_array(functions) && i < link->panel.size(); ++i) {
            JSCValue* function = jsc_value_object_get_property_at_index(functions, i);
            if (function && jsc_value_is_function(function))
                link->panel[i] = function;
            else if (function)
                g_object_unref(function);
        }
        g_object_unref(functions);
    }
    jsc_context_clear_exception(link->context);
    // Every document asks for a channel of its own: the application opens it after it has seen the
    // document commit, and until then sends through script evaluation.
    askForChannel(link);
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    auto* link = new PageLink;
    link->page = page;
    g_object_set_data_full(
        G_OBJECT(page), "kelvora-link", link, [](gpointer data) { delete static_cast<PageLink*>(data); });
    g_signal_connect(page, "document-loaded", G_CALLBACK(+[](WebKitWebPage* loaded, gpointer) {
        auto* pageLink = static_cast<PageLink*>(g_object_get_data(G_OBJECT(loaded), "kelvora-link"));
        if (pageLink && pageLink->askAgain) askForChannel(pageLink);
    }),
        nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* userData)
{
    if (userData && g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE_VARDICT)) {
        gboolean expose = FALSE;
        if (g_variant_lookup(const_cast<GVariant*>(userData), channel::monotonicClockOption, "b", &expose))
            exposeMonotonicClock = expose;
    }
    appWorld = webkit_script_world_new_with_name(channel::scriptWorldName);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(onWindowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
