// Both ends of the channel on the application's side, and the fallback to script evaluation.
#include "PageChannel.h"

#include "GamepadScript.h"

#include "ExecutablePath.h"
#include "Log.h"
#include "PageScript.h"

#include <KelvoraPageExtension/ChannelMessage.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#ifndef KELVORA_EXTENSION_BUILD_DIR
#define KELVORA_EXTENSION_BUILD_DIR ""
#define KELVORA_EXTENSION_FROM_BINDIR ""
#define KELVORA_BUILD_DIR ""
#endif

namespace kelvora {

namespace {

constexpr const char* moduleName = "libkelvora-page-extension.so";

// Cuts the path at its last slash: "/usr/bin/app" gives "/usr/bin", without a trailing slash, so
// callers add their own.
std::string executableFolder()
{
    const std::string path = executablePath().value_or("");
    return path.substr(0, path.rfind('/'));
}

} // namespace

// PageDelivery

PageDelivery::PageDelivery(std::shared_ptr<ScriptEvaluator> webView, corvane::MainQueue& mainQueue,
    corvane::MainQueue& pageQueue, Later later)
    : webView_(std::move(webView))
    , mainQueue_(mainQueue)
    , pageQueue_(pageQueue)
    , later_(std::move(later))
{
}

PageDelivery::~PageDelivery()
{
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Merges one lambda per alternative into a single visitor for std::visit. An alternative added to
// Item's content without a lambda for it fails to compile.
template <class... Ways> struct Overloaded : Ways... {
    using Ways::operator()...;
};
template <class... Ways> Overloaded(Ways...) -> Overloaded<Ways...>;

} // namespace

void PageDelivery::evaluate(const std::string& script) { deliver({Script {script}}); }

void PageDelivery::evaluate(const std::string& script, Completion completion)
{
    deliver({Script {script, true}, std::move(completion)});
}

void PageDelivery::panelUpdate(const PanelUpdate& update)
{
    // The limit is soft for panel updates: when no text of this part is waiting, the update is
    // still queued below, beyond maxWaiting.
    if (waiting_.size() >= maxWaiting) {
        // The page is behind: the newest text of a part replaces the part's latest one still waiting,
        // in its place, so the part's texts still arrive in their order.
        for (auto item = waiting_.rbegin(); item != waiting_.rend(); ++item) {
            auto* panel = std::get_if<PanelUpdate>(&item->content);
            if (panel && panel->part() == update.part()) {
                *panel = update;
                return;
            }
        }
    }
    deliver({update});
}

void PageDelivery::gamepad(const std::optional<corvane::GamepadState>& state)
{
    if (oldKeyMap_) return;
    if (waiting_.size() >= maxWaiting) {
        // The page is behind: its gamepad jumps to the newest state, in the place of the latest waiting.
        for (auto item = waiting_.rbegin(); item != waiting_.rend(); ++item) {
            if (auto* pad = std::get_if<Pad>(&item->content)) {
                pad->state = state;
                return;
            }
        }
    }
    deliver({Pad {state}});
}

bool PageDelivery::Item::wantsResult() const
{
    const auto* script = std::get_if<Script>(&content);
    return script && script->wantsResult;
}

// Builds the text only when an item goes through the web view, so an item the channel carries
// never costs a script.
std::string PageDelivery::Item::scriptText() const
{
    return std::visit(
        Overloaded {[](const Script& script) { return script.text; },
            [](const PanelUpdate& panel) { return panel.script(); },
            [](const Key& key) { return PageScript::keyEvent(key.press, key.waitsForFocusedFrame); },
            [](const Pad& pad) { return GamepadScript::update(pad.state); }},
        content);
}

void PageDelivery::keyEvent(const KeyStroke& press, Completion completion)
{
    if (oldKeyMap_) return;
    // Only presses are turned away when the queue is full. A release whose press was queued goes
    // in regardless of the limit, so the page is not left with a key held down. The completion of
    // a dropped event is not called.
    if (press.down && waiting_.size() >= maxWaiting) {
        if (press.repeat) return; // a repeat is dropped alone: its key's release still goes
        ++droppedPresses_;
        droppedDown_.insert(press.key);
        return;
    }
    if (!press.down && droppedDown_.contains(press.key)) { // the release of a dropped press goes with it
        droppedDown_.erase(press.key);
        return;
    }
    deliver({Key {press}, std::move(completion)});
}

// Stamps the item with the current document before queueing it, so flush() can tell later whether
// that document is still there. Everything enters at the back, even when it could go at once; that
// keeps one order across both ways into the page.
void PageDelivery::deliver(Item item)
{
    item.document = document_;
    waiting_.push_back(std::move(item));
    flush();
}

// Sends from the front of the queue and stops at the first item that may not go yet. A break
// leaves that item in front, so nothing behind it overtakes it; a later delivery, answer, timer or
// channel change calls this again and takes up where it stopped.
void PageDelivery::flush()
{
    readAnswers();
    while (!waiting_.empty()) {
        // A key event is being tried through the web view and may come back to the front of the
        // queue, so nothing may pass it meanwhile.
        if (tryingBeforeChannel_) break;
        // Reached only while a key waits for a channel that is not open. Once the time is up,
        // channelMayCome_ goes false, so the keys that follow are evaluated without another try or
        // wait.
        if (channelWaitEnds_ && fd_ < 0) {
            if (std::chrono::steady_clock::now() < *channelWaitEnds_) break;
            channelWaitEnds_.reset();
            channelMayCome_ = false;
            Log::line("the page's channel did not come within a second: key events reach the top document "
                      "and the frames of its origin, not a focused frame of another origin");
        }
        // The socket broke a moment ago, which may mean that the document is going. The queue
        // rests until channelOpened() or channelClosed() settles that, or until the time runs out
        // and the web view takes over.
        if (documentEndDue_) {
            if (std::chrono::steady_clock::now() < *documentEndDue_) break;
            documentEndDue_.reset();
        }
        Item& item = waiting_.front();
        // Keys and gamepad states belong to the page they were made for; scripts and panel updates
        // carry over to the next document.
        const bool madeForADocument
            = std::holds_alternative<Key>(item.content) || std::holds_alternative<Pad>(item.content);
        if (madeForADocument && item.document != document_) {
            waiting_.pop_front(); // made for a document that is gone
            continue;
        }
        bool evaluated = fd_ < 0 || item.wantsResult();
        if (!evaluated) {
            // An evaluation still running in the web view would be overtaken by the faster socket,
            // so the channel waits for it. The second test bounds how much the page may leave
            // unanswered.
            if (outstanding_ > 0 || inFlight() >= maxInFlight) break;
            const Sent sent = send(item);
            if (sent == Sent::full) break;
            // The item was not sent and stays in front. If the document turns out to be gone,
            // document_ has moved on by the next pass and a key or gamepad state is dropped
            // instead of reaching the wrong page.
            if (sent == Sent::broken) {
                closeChannel();
                documentEndDue_ = std::chrono::steady_clock::now() + focusedFrameWait;
                flushAfter(*documentEndDue_);
                continue;
            }
            evaluated = sent == Sent::notCarried;
        }
        if (evaluated) {
            // With a channel up, what it carries runs first: an evaluation waits until the page has
            // handled all of it.
            if (outstanding_ >= maxInFlight || (fd_ >= 0 && inFlight() > 0)) break;
            Item taken = std::move(item);
            waiting_.pop_front();
            // Without a channel, a key is first tried in a way that can report an unreached
            // focused frame, as long as a channel may still come to do better.
            if (taken.key() && fd_ < 0 && channelMayCome_)
                tryBeforeChannel(std::move(taken));
            else
                viaWebView(std::move(taken));
            continue;
        }
        waiting_.pop_front();
    }
    // Told only once the queue has drained, so one stretch of dropped presses gives one line with
    // its total instead of a line for each press.
    if (waiting_.empty() && droppedPresses_ > 0) {
        Log::line("the page did not keep up: " + std::to_string(droppedPresses_)
            + " key presses were dropped, each with its release");
        droppedPresses_ = 0;
    }
    // A full or busy channel is looked at again soon; so is one with answers still to come.
    if (fd_ >= 0 && (!waiting_.empty() || inFlight() > 0)) retryLater();
}

// Encodes the item and writes it to the socket without blocking. The item is left intact unless
// the result is yes; only then is its completion moved out, so the caller can keep it or send it
// another way.
PageDelivery::Sent PageDelivery::send(Item& item)
{
    // Taken into sent_ only after a successful write, so a full socket uses up no number: if 7 was
    // the last one sent, each retry is 8 again.
    const std::uint32_t sequence = sent_ + 1;
    const std::optional<std::string> message = std::visit(
        Overloaded {
            [](const Script&) -> std::optional<std::string> { return std::nullopt; }, // the web view's
            [sequence](const PanelUpdate& panel) -> std::optional<std::string> {
                return channel::encode(channel::PanelCall {
                    sequence, static_cast<std::uint8_t>(panel.call), panel.show, panel.first, panel.second});
            },
            [sequence](const Key& key) -> std::optional<std::string> {
                const KeyStroke::Values values = key.press.values();
                channel::KeyEvent event;
                event.sequence = sequence;
                event.down = key.press.down;
                event.keyCode = static_cast<std::uint16_t>(values.keyCode);
                event.location = static_cast<std::uint8_t>(values.location);
                event.modifiers = static_cast<std::uint8_t>(values.modifiers);
                event.repeat = values.repeat;
                event.charCode = static_cast<std::uint16_t>(values.charCode);
                event.key = values.key;
                event.code = values.code;
                return channel::encode(event);
            },
            [sequence](const Pad& pad) -> std::optional<std::string> {
                channel::GamepadUpdate update;
                update.sequence = sequence;
                if (const auto& state = pad.state) {
                    update.present = true;
                    update.pressed = state->pressed;
                    update.leftTrigger = state->leftTrigger;
                    update.rightTrigger = state->rightTrigger;
                    update.axes = state->axes;
                    update.productID = state->productID;
                }
                return channel::encode(update);
            }},
        item.content);
    // A script has no encoding, and a message above the limit is not tried on the socket; both go
    // back to flush(), which hands them to the web view in their turn.
    if (!message || message->size() > channel::maxMessage) return Sent::notCarried;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the application. The socket keeps message boundaries, so a message goes whole
        // or not at all.
        if (::send(fd_, message->data(), message->size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) break;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::full : Sent::broken;
    }
    sent_ = sequence;
    const Key* key = item.key();
    // The slot is the sequence number modulo the array's size, so a later key overwrites an old
    // completion. With 1024 slots, say, key 1025 would take the slot of key 1. Nothing clears a
    // slot on success, since only a reported failure calls the completion.
    if (key) inFlightCompletions_[sequence % inFlightCompletions_.size()] = std::move(item.completion);
    // An activation lasts five seconds; after four without a grant the page is taken to have none.
    if (key && key->press.down
        && (!lastGrant_ || std::chrono::steady_clock::now() - *lastGrant_ > std::chrono::seconds(4)))
        grantActivation();
    return Sent::yes;
}

void PageDelivery::grantActivation()
{
    // Noted when the grant is posted, not when it runs, so further presses in the meantime do not
    // each post one. With a grant at 0 seconds, a press at 3 seconds asks for none and one at 4.5
    // seconds asks again.
    lastGrant_ = std::chrono::steady_clock::now();
    mainQueue_.post([webView = webView_] { webView->grantActivation(); });
}

void PageDelivery::readAnswers()
{
    char buffer[4096];
    // Tested on each pass, because a completion called below may deliver something new and close
    // the channel on the way.
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return; // nothing more now; a page's end that is gone shows when we send
        const std::string_view answer(buffer, static_cast<std::size_t>(got));
        // The unsigned difference copes with the counter wrapping round and refuses steps back.
        // With 10 consumed and 15 sent, an answer of 13 is 3 ahead, within the 5 in flight, and is
        // taken; 16 is 6 ahead and is not, and 9 gives 4294967295 and is not either.
        if (auto consumed = channel::decodeConsumed(answer)) {
            // Only forward, within what was sent: an answer from a confused page changes nothing else.
            if (static_cast<std::uint32_t>(*consumed - consumed_) <= inFlight()) consumed_ = *consumed;
        } else if (channel::isActivationRequest(answer)) {
            grantActivation();
        } else if (auto failure = channel::decodeFailure(answer)) {
            Completion& completion = inFlightCompletions_[failure->sequence % inFlightCompletions_.size()];
            if (!completion) continue;
            // Taken out and the slot emptied before the call: a second report of the same number
            // then finds nothing, and a key sent from inside the completion may use the slot.
            Completion taken = std::move(completion);
            completion = nullptr;
            taken(failure->error);
        }
    }
}

void PageDelivery::retryLater()
{
    // One timer at a time, however often flush() asks. Without a timer function the queue moves on
    // only when something else calls flush().
    if (retryPending_ || !later_) return;
    retryPending_ = true;
    later_(std::chrono::milliseconds(2), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->retryPending_ = false;
            self->flush();
        }
    });
}

// Runs the item's script by way of three hops: to the main thread, into the web view, and back to
// the page queue with the outcome. The work holds the evaluator strongly but this object weakly;
// once this object is gone, the outcome is discarded and the completion is not called.
void PageDelivery::viaWebView(Item item)
{
    // Counted before the hop, so a flush() that runs before the main thread gets to the script
    // already holds the channel back.
    ++outstanding_;
    mainQueue_.post([weak = weak_from_this(), webView = webView_, script = item.scriptText(),
                        inAppWorld = item.key() != nullptr, completion = std::move(item.completion),
                        &pageQueue = pageQueue_]() mutable {
        auto completed = [weak, completion = std::move(completion), &pageQueue](
                             std::optional<std::string> error) mutable {
            pageQueue.post([weak, completion = std::move(completion), error = std::move(error)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                // Lowered before the completion runs, since that may deliver more and enter
                // flush() with this count. The flush() after it releases what waited for this
                // evaluation.
                --self->outstanding_;
                if (completion) completion(std::move(error));
                self->flush();
            });
        };
        if (inAppWorld)
            webView->evaluateInAppWorld(script, std::move(completed));
        else
            webView->evaluate(script, std::move(completed));
    });
}

// Tries a key through the web view before the document's channel is up. If the script reports that
// it could not reach the focused frame, the event goes back in front to wait for the channel; any
// other outcome goes to the caller's completion.
void PageDelivery::tryBeforeChannel(Item item)
{
    tryingBeforeChannel_ = true;
    // Should it wait, the event goes back in front as it was.
    Item waits {*item.key(), std::move(item.completion), item.document};
    // Set after the copy was made, so the copy that may go back in the queue is without this flag.
    // The copy keeps its document number too, and is dropped if the page changes meanwhile.
    item.key()->waitsForFocusedFrame = true;
    item.completion = [weak = weak_from_this(), waits = std::make_shared<Item>(std::move(waits))](
                          std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before anything else: viaWebView() calls flush() right after this completion,
        // and that would stop at once if the flag still stood.
        self->tryingBeforeChannel_ = false;
        if (error && PageScript::isFocusedFrameUnreached(*error))
            self->waitForChannel(std::move(*waits));
        else if (waits->completion)
            waits->completion(std::move(error));
    };
    viaWebView(std::move(item));
}

void PageDelivery::waitForChannel(Item item)
{
    waiting_.push_front(std::move(item));
    const auto now = std::chrono::steady_clock::now();
    // The time counts from the first key that has to wait; a later one does not extend it, so a
    // channel that never comes cannot hold the queue for ever.
    if (!channelWaitEnds_) channelWaitEnds_ = now + focusedFrameWait;
    flushAfter(*channelWaitEnds_);
}

void PageDelivery::flushAfter(std::chrono::steady_clock::time_point when)
{
    if (!later_) return;
    // Rounded up, so the timer does not fire ahead of the moment: 2.3 ms left becomes 3 ms. Woken
    // early, flush() would stop at the same test with no further timer to wake it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    later_(std::max(left, std::chrono::milliseconds(1)), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void PageDelivery::expectChannels()
{
    channelsExpected_ = true;
    // Waiting for a channel needs a timer to end the wait; without one, keys are evaluated
    // directly from the start.
    channelMayCome_ = fd_ < 0 && later_ != nullptr;
}

// Takes over the descriptor and makes it the way into the page. A first channel leaves document_
// as it is, so keys queued while the page was asking for it are still sent; one that replaces an
// open or just broken channel counts as a new document, and older keys are dropped.
void PageDelivery::channelOpened(int fd, std::uint64_t generation)
{
    // A new document's channel before the old one's end was told: the old document is gone all the same.
    if (fd_ >= 0 || documentEndDue_) ++document_;
    documentEndDue_.reset();
    // Must come before fd_ is overwritten, or the old descriptor would stay open with nobody to
    // close it.
    closeChannel();
    fd_ = fd;
    generation_ = generation;
    channelMayCome_ = false;
    channelWaitEnds_.reset();
    consumed_ = sent_; // a new document has nothing in flight, and no activation
    lastGrant_.reset();
    flush();
}

void PageDelivery::channelClosed(std::uint64_t generation)
{
    // An end told for another generation changes nothing. One for the current generation counts
    // even with no channel open, so a page change is noticed without the extension too.
    if (generation != generation_) return;
    closeChannel();
    ++document_;
    documentEndDue_.reset();
    // The next document's channel may come.
    channelMayCome_ = channelsExpected_ && later_ != nullptr;
    channelWaitEnds_.reset();
    flush(); // what waited for the channel goes through the web view, in its order
}

void PageDelivery::closeChannel()
{
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Answers from the old socket can no longer come; counting everything as consumed keeps
    // evaluations from waiting for them.
    consumed_ = sent_;
}

// PageChannel

std::optional<std::string> PageChannel::extensionFolder()
{
    const std::string_view buildTree = KELVORA_BUILD_DIR;
    const std::string binaries = executableFolder();
    // The test for an empty build tree is needed because every path starts with an empty prefix.
    // Otherwise the folder is found relative to the binary, so an installation may be moved as a
    // whole.
    const std::string folder = !buildTree.empty() && binaries.starts_with(buildTree)
        ? std::string(KELVORA_EXTENSION_BUILD_DIR)
        : binaries + "/" + KELVORA_EXTENSION_FROM_BINDIR;
    const std::string module = folder + "/" + moduleName;
    // Looks for the module itself, not just its folder, so a caller that gets a folder has an
    // extension to load.
    if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    return folder;
}

void PageChannel::loadExtension(WebKitWebContext* context, const std::string& folder, bool monotonicClock)
{
    // The web process's sandbox sees only what it is given; the folder is read-only there.
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
    struct Setup {
        std::string folder;
        bool monotonicClock;
    };
    // The setup must outlive this call, as the signal comes each time a web process is about to
    // start. The closure owns it and deletes it when the handler goes.
    g_signal_connect_data(
        context, "initialize-web-process-extensions",
        G_CALLBACK(+[](WebKitWebContext* initialized, gpointer data) {
            const auto* setup = static_cast<const Setup*>(data);
            webkit_web_context_set_web_process_extensions_directory(initialized, setup->folder.c_str());
            if (!setup->monotonicClock) return;
            GVariantDict options;
            g_variant_dict_init(&options, nullptr);
            g_variant_dict_insert(&options, channel::monotonicClockOption, "b", TRUE);
            webkit_web_context_set_web_process_extensions_initialization_user_data(
                initialized, g_variant_dict_end(&options));
        }),
        new Setup {folder, monotonicClock},
        [](gpointer data, GClosure*) { delete static_cast<Setup*>(data); }, static_cast<GConnectFlags>(0));
}

// Hooks the view's signals on the main thread and reaches the delivery only by posting to its
// queue. That first post is queued ahead of any channel this object opens.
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
    // The handlers hold a bare pointer to this object, and the view may live on through other
    // references, so they must go first.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

gboolean PageChannel::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto* self = static_cast<PageChannel*>(data);
    // FALSE leaves a message of another name to other handlers.
    if (std::string_view(webkit_user_message_get_name(message)) != channel::requestName) return FALSE;
    self->everAsked_ = true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        // The page's side still gets a reply, without a descriptor, and keys keep going through
        // script evaluation.
        webkit_user_message_send_reply(message, webkit_user_message_new(channel::requestName, nullptr));
        return TRUE;
    }
    // Room for a burst of presses and panel updates while the page is busy.
    const int room = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // The list owns the page's end from here, so this process must not close it separately; only
    // ends[0] remains ours.
    GUnixFDList* handed = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the page's end
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list(channel::requestName, nullptr, handed));
    g_object_unref(handed);

    // Counts from 1, which leaves 0 to mean that no channel was opened yet.
    const std::uint64_t generation = ++self->generation_;
    // The descriptor passes to the delivery with this post; if the delivery is gone by then, it is
    // closed here so that it does not leak.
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
    // Said at most once, and not at all after any document has asked for a channel, since the
    // extension has then proved to be there.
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
    // The generation is copied now, on the main thread, so the end names the channel that was
    // current when the document went, even if another is opened before the page queue runs this.
    pageQueue_.post([delivery = delivery_, generation = generation_] {
        if (auto strong = delivery.lock()) strong->channelClosed(generation);
    });
}

} // namespace kelvora
