// The fast road's writing end: what goes into the page (key events, gamepad updates, the panel's updates
// and scripts), in order, through the document's channel when it is up, else through script evaluation
// in the web view. It lives on the queue that runs the page scripting (no hop to the GTK main thread).
#pragma once

#include "ScriptEvaluator.h"

#include <CorvaneCore/KeyMap.h>
#include <CorvaneCore/KeySet.h>
#include <CorvaneUSB/Queue/MainQueue.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kelvora {

class PageDelivery final : public ScriptEvaluator, public std::enable_shared_from_this<PageDelivery> {
public:
    // Runs `work` on the page queue after a delay: a look at a channel that was full or busy.
    using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

    // A page that does not keep up (its main thread busy, or frozen) holds at most this many updates
    // in flight (sent to it and not yet handled), and this many waiting here; beyond that panel
    // updates replace their waiting predecessors, and key presses are dropped whole, each with its
    // release, so memory stays bounded however long the page is frozen.
    static constexpr std::size_t maxInFlight = 512;
    static constexpr std::size_t maxWaiting = 1024;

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
    // A key-down the page holds for user activation asks, through the channel, for the web view's
    // grant script, which the main thread then evaluates.
    void keyEvent(const KeyStroke& press, Completion completion) override;
    // Through the channel as values, for the panel's function of the page's document to apply.
    void panelUpdate(const PanelUpdate& update) override;
    // Through the channel as raw values, for the page's gamepad; in order with the key events.
    void gamepad(const std::optional<corvane::GamepadState>& state) override;

    // Each document is to get a channel (the extension is loaded). Until a document's is up, a key
    // event that finds the focus in a frame of another origin (only the channel reaches it) waits for
    // the channel, with all that follows it, for at most focusedFrameWait; after that the document's
    // key events go through the web view at once.
    static constexpr std::chrono::milliseconds focusedFrameWait {1000};
    void expectChannels();

    // A document's channel (the descriptor is taken), and its end: a new document, a dead web process.
    // Key events and gamepad states still waiting for the document that ended are dropped: they were
    // made for it (with its key map), and the next document must not get them. Until the end is told,
    // a channel that broke (its document went) holds them back, for at most focusedFrameWait.
    void channelOpened(int fd, std::uint64_t generation);
    void channelClosed(std::uint64_t generation);

    // A new document has committed: until its key map is applied (the bridge says so, behind every
    // event of the old map), key events are the old document's and go nowhere. Of the gamepad states
    // meanwhile, the newest is the stick as it is now: the new document gets it once its map applies,
    // so a page that polls the pad sees it from the start rather than from the next report.
    void documentCommitted() { oldKeyMap_ = true; }
    void keyMapApplied();

    // The min-hold of the key map in use, for the key events and gamepad states made from now on: with
    // frame (the default) the extension holds each release until the page has run an animation frame
    // after its press, at most 100 ms. Script evaluation (before a document's channel is up, or without
    // the extension) holds nothing.
    void setMinHold(corvane::MinHold hold) { minHold_ = hold; }
    // Told, on the page queue, of each key-down that carried its report's arrival, when the page's
    // extension fired it (both CLOCK_MONOTONIC, microseconds): the input history's latency.
    using PressDispatched = std::function<void(std::int64_t arrival, std::int64_t dispatched)>;
    void setPressDispatched(PressDispatched listener) { pressDispatched_ = std::move(listener); }

    bool channelInUse() const { return fd_ >= 0; }
    // Which document's channel is in use (each new one counts up); 0 when none is.
    std::uint64_t channelGeneration() const { return fd_ >= 0 ? generation_ : 0; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    // What waits to go into the page: a script only the web view runs, a panel update, a key event or
    // a gamepad update; the channel carries all but the first as values, the web view runs each one's
    // script (built when needed).
    struct Script {
        std::string text;
        bool wantsResult = false; // only the web view can give it
    };
    struct Key {
        KeyStroke press;
        bool waitsForFocusedFrame = false; // its script fails rather than miss that frame
        corvane::MinHold minHold = corvane::MinHold::frame; // of the map it was made with
    };
    struct Pad {
        std::optional<corvane::GamepadState> state; // nothing: the gamepad goes
        corvane::MinHold minHold = corvane::MinHold::frame;
    };
    struct Item {
        std::variant<Script, PanelUpdate, Key, Pad> content;
        Completion completion = {};
        std::uint64_t document
            = 0; // the document a key event or gamepad update was made for, as counted here
        Key* key() { return std::get_if<Key>(&content); }
        bool wantsResult() const;
        std::string scriptText() const;
    };

    void deliver(Item item);
    void flush();
    void viaWebView(Item item);
    // A key event evaluated while the document's channel may still come: nothing after it goes until
    // the page says whether it fired or waits for the channel.
    void tryBeforeChannel(Item item);
    void waitForChannel(Item item);
    void flushAfter(std::chrono::steady_clock::time_point when);
    enum class Sent { yes, full, broken, notCarried };
    Sent send(Item& item);
    void readAnswers();
    void closeChannel();
    void retryLater();
    std::uint32_t inFlight() const { return sent_ - consumed_; }

    std::shared_ptr<ScriptEvaluator> webView_;
    corvane::MainQueue& mainQueue_;
    corvane::MainQueue& pageQueue_;
    Later later_;
    int fd_ = -1;
    std::uint64_t generation_ = 0;
    // Evaluations handed to the web view and not yet run: the channel waits for them, so nothing it
    // carries overtakes what went before.
    std::size_t outstanding_ = 0;
    std::deque<Item> waiting_;
    bool channelsExpected_ = false;
    bool channelMayCome_ = false; // for the current document
    bool tryingBeforeChannel_ = false;
    std::optional<std::chrono::steady_clock::time_point> channelWaitEnds_; // a key event waits for it
    std::uint64_t document_ = 0; // counts the documents that ended
    bool oldKeyMap_ = false;
    corvane::MinHold minHold_ = corvane::MinHold::frame;
    std::optional<Pad> padOnceMapped_; // the newest state while the old map was in use
    std::optional<std::chrono::steady_clock::time_point> documentEndDue_; // after a broken channel
    bool retryPending_ = false;
    std::uint32_t sent_ = 0; // sequence number of the last message sent on a channel
    std::uint32_t consumed_ = 0; // the last one the page said it handled
    // Completions of the latest key events sent through the channel, by sequence number.
    std::array<Completion, 1024> inFlightCompletions_;
    // When the grant script was last asked for: a key-down long after it (or the first in a document)
    // is sure to find the page without activation, so the script goes with it, not after the page asks.
    std::optional<std::chrono::steady_clock::time_point> lastGrant_;
    void grantActivation();
    // Presses dropped while the page did not keep up, and the keys whose release must go with them.
    std::uint64_t droppedPresses_ = 0;
    corvane::KeySet droppedDown_;
    PressDispatched pressDispatched_;
};

} // namespace kelvora
