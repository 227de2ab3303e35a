// The road chooser: the channel when it is up and can carry the item, else the web view, in order.
#include "PageDelivery.h"

#include "Log.h"
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <KelvoraPageExtension/ChannelMessage.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvora {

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

void PageDelivery::keyMapApplied()
{
    oldKeyMap_ = false;
    if (!padOnceMapped_) return;
    const std::optional<corvane::GamepadState> state = padOnceMapped_->state;
    padOnceMapped_.reset();
    gamepad(state);
}

void PageDelivery::gamepad(const std::optional<corvane::GamepadState>& state)
{
    if (oldKeyMap_) {
        padOnceMapped_ = Pad {state};
        return;
    }
    if (waiting_.size() >= maxWaiting) {
        // The page is behind: its gamepad jumps to the newest state, in the place of the latest waiting.
        for (auto item = waiting_.rbegin(); item != waiting_.rend(); ++item) {
            if (auto* pad = std::get_if<Pad>(&item->content)) {
                pad->state = state;
                pad->minHold = minHold_;
                return;
            }
        }
    }
    deliver({Pad {state, minHold_}});
}

bool PageDelivery::Item::wantsResult() const
{
    const auto* script = std::get_if<Script>(&content);
    return script && script->wantsResult;
}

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
    deliver({Key {press, false, minHold_}, std::move(completion)});
}

void PageDelivery::deliver(Item item)
{
    item.document = document_;
    waiting_.push_back(std::move(item));
    flush();
}

void PageDelivery::flush()
{
    readAnswers();
    while (!waiting_.empty()) {
        if (tryingBeforeChannel_) break;
        if (channelWaitEnds_ && fd_ < 0) {
            if (std::chrono::steady_clock::now() < *channelWaitEnds_) break;
            channelWaitEnds_.reset();
            channelMayCome_ = false;
            Log::line("the page's channel did not come within a second: key events reach the top document "
                      "and the frames of its origin, not a focused frame of another origin");
        }
        if (documentEndDue_) {
            if (std::chrono::steady_clock::now() < *documentEndDue_) break;
            documentEndDue_.reset();
        }
        Item& item = waiting_.front();
        const bool madeForADocument
            = std::holds_alternative<Key>(item.content) || std::holds_alternative<Pad>(item.content);
        if (madeForADocument && item.document != document_) {
            waiting_.pop_front(); // made for a document that is gone
            continue;
        }
        bool evaluated = fd_ < 0 || item.wantsResult();
        if (!evaluated) {
            if (outstanding_ > 0 || inFlight() >= maxInFlight) break;
            const Sent sent = send(item);
            if (sent == Sent::full) break;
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
            if (taken.key() && fd_ < 0 && channelMayCome_)
                tryBeforeChannel(std::move(taken));
            else
                viaWebView(std::move(taken));
            continue;
        }
        waiting_.pop_front();
    }
    if (waiting_.empty() && droppedPresses_ > 0) {
        Log::line("the page did not keep up: " + std::to_string(droppedPresses_)
            + " key presses were dropped, each with its release");
        droppedPresses_ = 0;
    }
    // A full or busy channel is looked at again soon; so is one with answers still to come.
    if (fd_ >= 0 && (!waiting_.empty() || inFlight() > 0)) retryLater();
}

PageDelivery::Sent PageDelivery::send(Item& item)
{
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
                event.holdsForFrame = key.minHold == corvane::MinHold::frame;
                event.key = values.key;
                event.code = values.code;
                event.arrival = key.press.arrival;
                return channel::encode(event);
            },
            [sequence](const Pad& pad) -> std::optional<std::string> {
                channel::GamepadUpdate update;
                update.sequence = sequence;
                update.state = pad.state;
                update.holdsForFrame = pad.minHold == corvane::MinHold::frame;
                return channel::encode(update);
            }},
        item.content);
    if (!message || message->size() > channel::maxMessage) return Sent::notCarried;
    for (;;) {
        if (::send(fd_, message->data(), message->size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) break;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::full : Sent::broken;
    }
    sent_ = sequence;
    const Key* key = item.key();
    if (key) inFlightCompletions_[sequence % inFlightCompletions_.size()] = std::move(item.completion);
    // An activation lasts five seconds; after four without a grant the page is taken to have none.
    if (key && key->press.down
        && (!lastGrant_ || std::chrono::steady_clock::now() - *lastGrant_ > std::chrono::seconds(4)))
        grantActivation();
    return Sent::yes;
}

void PageDelivery::grantActivation()
{
    lastGrant_ = std::chrono::steady_clock::now();
    mainQueue_.post([webView = webView_] { webView->grantActivation(); });
}

void PageDelivery::readAnswers()
{
    char buffer[4096];
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return; // nothing more now; a page's end that is gone shows when we send
        const std::string_view answer(buffer, static_cast<std::size_t>(got));
        if (auto consumed = channel::decodeConsumed(answer)) {
            // Only forward, within what was sent: an answer from a confused page changes nothing else.
            if (static_cast<std::uint32_t>(*consumed - consumed_) <= inFlight()) consumed_ = *consumed;
        } else if (channel::isActivationRequest(answer)) {
            grantActivation();
        } else if (auto press = channel::decodeDispatched(answer)) {
            // Posted: what the listener hands on comes back here, and must not run inside this read.
            if (pressDispatched_)
                pageQueue_.post([listener = pressDispatched_, press = *press] {
                    listener(press.arrival, press.dispatched);
                });
        } else if (auto failure = channel::decodeFailure(answer)) {
            Completion& completion = inFlightCompletions_[failure->sequence % inFlightCompletions_.size()];
            if (!completion) continue;
            Completion taken = std::move(completion);
            completion = nullptr;
            taken(failure->error);
        }
    }
}

void PageDelivery::retryLater()
{
    if (retryPending_ || !later_) return;
    retryPending_ = true;
    later_(std::chrono::milliseconds(2), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->retryPending_ = false;
            self->flush();
        }
    });
}

void PageDelivery::viaWebView(Item item)
{
    ++outstanding_;
    mainQueue_.post([weak = weak_from_this(), webView = webView_, script = item.scriptText(),
                        inAppWorld = item.key() != nullptr, completion = std::move(item.completion),
                        &pageQueue = pageQueue_]() mutable {
        auto completed = [weak, completion = std::move(completion), &pageQueue](
                             std::optional<std::string> error) mutable {
            pageQueue.post([weak, completion = std::move(completion), error = std::move(error)]() mutable {
                auto self = weak.lock();
                if (!self) return;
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

void PageDelivery::tryBeforeChannel(Item item)
{
    tryingBeforeChannel_ = true;
    // Should it wait, the event goes back in front as it was.
    Item waits {*item.key(), std::move(item.completion), item.document};
    item.key()->waitsForFocusedFrame = true;
    item.completion = [weak = weak_from_this(), waits = std::make_shared<Item>(std::move(waits))](
                          std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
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
    if (!channelWaitEnds_) channelWaitEnds_ = now + focusedFrameWait;
    flushAfter(*channelWaitEnds_);
}

void PageDelivery::flushAfter(std::chrono::steady_clock::time_point when)
{
    if (!later_) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    later_(std::max(left, std::chrono::milliseconds(1)), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void PageDelivery::expectChannels()
{
    channelsExpected_ = true;
    channelMayCome_ = fd_ < 0 && later_ != nullptr;
}

void PageDelivery::channelOpened(int fd, std::uint64_t generation)
{
    // A new document's channel before the old one's end was told: the old document is gone all the same.
    if (fd_ >= 0 || documentEndDue_) ++document_;
    documentEndDue_.reset();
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
    consumed_ = sent_;
}

} // namespace kelvora
