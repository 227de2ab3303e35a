// The application delegate's page scripting: the page-ready guard, key events into the page, the
// debug panel's state, and the hooks and observers that bring the stick bridge's work here.
#pragma once

#include "Log.h"
#include "ScriptEvaluator.h"

#include <KelvoraVeredeDazezur/PageScripts/InputHistory.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/Gamepad.h>
#include <CorvaneCore/KeyMap.h>
#include <CorvaneCore/KeySet.h>
#include <CorvaneUSB/Bridge/StickStatus.h>
#include <CorvaneUSB/Queue/MainQueue.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// One per process, held by std::shared_ptr; every hook holds it through a std::weak_ptr and does
// nothing once it is gone. Everything but the hooks' first halves runs on one queue, in order: in the
// application the bridge's own serial queue (the page is reached without the GTK main thread).
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    using EmitHook = std::function<void(corvane::ArcadeKey key, bool down)>;
    // With when the event's report arrived, as the bridge's timed emit hook gives it.
    using TimedEmitHook = std::function<void(
        corvane::ArcadeKey key, bool down, std::chrono::steady_clock::time_point arrival)>;
    using StatusObserver = std::function<void(const corvane::StickStatus& status)>;
    using ReportObserver
        = std::function<void(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)>;

    // Runs work on the delegate's queue after a delay (the key repeat's timer).
    using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;
    // The keyboard's repeat: after `delay` a held key's keydown comes again, then every `interval`.
    struct KeyRepeat {
        std::chrono::milliseconds delay {500};
        std::chrono::milliseconds interval {33};
        bool operator==(const KeyRepeat&) const = default;
    };

    AppDelegate() = default;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The page's script side (the web view); set once, when the web view is built.
    void setPage(std::shared_ptr<ScriptEvaluator> page) { page_ = std::move(page); }

    // True from the end of the first finished navigation on; never false again. No script is
    // evaluated before it (nor while the page is gone); work arriving earlier is dropped, not kept.
    bool ready() const { return ready_; }
    void markReady() { ready_ = true; }

    // A page of the arcade finished loading (the first, a reload, or any later one): marks the page
    // ready and gives the new document the panel the host wants, shown or hidden, with the current
    // status, hits and the latest report's lines, so the panel is never stale after a navigation.
    // A new document's key-event failures are logged afresh (dispatchFailuresLogged).
    void arcadePageLoaded();

    // The page's web process ended: every key held is forgotten (the modifiers, the key repeating),
    // and until the next arcadePageLoaded() nothing reaches the page and key events are dropped
    // uncounted. The next page starts with no key down: the release of a key held meanwhile, or
    // since before, is not sent to it; its next press is.
    void arcadePageGone();

    // The visibility the panel is meant to have, and the key-down counts by key name.
    bool panelVisible() const { return panelVisible_; }
    const std::map<std::string, std::int64_t>& panelHits() const { return panelHits_; }

    // One key event into the page: the key-event script (its failure logged), then the hit count.
    // Weakly held for the failure's line: needs a std::shared_ptr owner.
    // `arrival`: when its report arrived (CLOCK_MONOTONIC, microseconds), carried to the page for the
    // press's latency; 0 when unknown.
    void dispatch(corvane::ArcadeKey key, bool down, std::int64_t arrival = 0);
    // A page can fail every key event, in a new text each time: in each document this many failures
    // are logged as they come, then at most one a second with the count of the others.
    static constexpr std::size_t dispatchFailuresLogged = 5;

    // Key repeat, as a keyboard's: while on, the key pressed last (not a modifier) repeats its keydown,
    // with `repeat` true and no hit counted, until it is released or another key goes down. Off by
    // default; `later` must be set before it is turned on. Weakly held: needs a std::shared_ptr owner.
    void setLater(Later later) { later_ = std::move(later); }
    void setKeyRepeat(std::optional<KeyRepeat> repeat);

    // F1 and the main menu's "Show Controller Debug".
    void togglePanel();

    // The input history, below the panel's lines (the main menu's Show Input History, or the stick's
    // shortcut X):
    // shown, it shows the panel too. It keeps the page's last key events whether shown or not.
    void toggleHistory();
    bool historyVisible() const { return historyVisible_; }
    // The key map in use: which of its keys are the history's directions.
    void useKeyMap(const corvane::KeyMap& map) { history_.useKeyMap(map); }
    // A key-down that carried its report's arrival was fired in the page (the channel says when).
    void pressDispatched(std::int64_t arrival, std::int64_t dispatched);
    // Of the history's updates, at most one a frame goes to the page: the page paints no more often,
    // and each one it is sent is work its main thread does between key events. With `later` set, a
    // change that comes sooner goes at the end of that frame, so the newest is always shown; without
    // it, a key event's goes at once.
    static constexpr std::int64_t historyFrameMicros = 1'000'000 / 60;

    void panelStatus(const std::string& text);
    // A problem the player should see (a settings file that does not read), in the status line
    // until the next status; shown like a status change.
    void panelNotice(const std::string& text);
    void panelReport(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys);
    void panelKey(std::string_view name, bool down);

    // The stick as the page's gamepad (under a map that makes it one): each state after a report, in
    // order with the key events, or its going; a new document gets the latest state, so a page that
    // loads while the stick is claimed sees it arrive.
    void gamepad(const std::optional<corvane::GamepadState>& state);

    // The bridge's emit hook (called on the bridge's queue): posts each event to the delegate's queue
    // (`delegateQueue`, the one the bridge posts its observers to), where it reaches dispatch() if the
    // delegate still exists. The queue must outlive the hook.
    static EmitHook emitHook(std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue);
    static TimedEmitHook timedEmitHook(
        std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue);
    // The bridge's status observer (on the delegate's queue): logs "stick: " and the status text at
    // once, then posts panelStatus() to that queue.
    static StatusObserver statusObserver(
        std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue);
    // The bridge's report observer (on the delegate's queue): panelReport() with the values unchanged.
    static ReportObserver reportObserver(std::weak_ptr<AppDelegate> delegate);

private:
    // Evaluates only once the page is ready; none of the panel's scripts asks for a completion.
    void evaluate(const PanelUpdate& update);
    void showStatusLine(PanelUpdate update);

    std::shared_ptr<ScriptEvaluator> page_;
    bool ready_ = false;
    bool pageGone_ = false; // its web process ended; the next page that loads is a new one
    bool reachesPage() const { return ready_ && !pageGone_ && page_; }
    Log::Limited dispatchFailures_ {dispatchFailuresLogged};
    bool panelVisible_ = false;
    std::map<std::string, std::int64_t> panelHits_;
    // What the panel showed last, to give a new document's panel the same lines.
    std::optional<PanelUpdate> panelStatusLine_; // the status line's latest update
    struct ReportLines {
        std::int64_t packets;
        std::uint8_t b4;
        std::uint8_t b5;
        corvane::KeySet keys;
    };
    std::optional<ReportLines> panelLastReport_;
    PanelUpdate reportUpdate(const ReportLines& lines) const;
    std::optional<corvane::GamepadState> gamepad_;
    InputHistory history_;
    bool historyVisible_ = false;
    std::int64_t historySent_ = 0; // when its last update went, CLOCK_MONOTONIC microseconds
    std::optional<PanelUpdate> historyShown_; // that update
    bool historyLater_ = false; // an update is asked for at the end of the frame
    // The history changed: its update to the page, at once if a frame passed since the last (or
    // `keyEvent` without `later`), else at the end of the frame (or, without `later`, not).
    void historyChanged(bool keyEvent);
    // The history's update to the page now (its visibility's, or its texts' as of now).
    void showHistory();
    corvane::KeySet heldModifiers_; // Shift, Control and Alt keys down on the stick
    corvane::KeySet held_; // keys down, as dispatched
    corvane::KeySet unseen_; // keys down that the page shown now was never told of
    std::uint8_t modifiers() const;
    void repeatLater(std::chrono::milliseconds delay);
    Later later_;
    std::optional<KeyRepeat> repeat_;
    std::optional<corvane::ArcadeKey> repeating_; // the key a keyboard would repeat now
    std::uint64_t repeatRound_ = 0; // a pending repeat of an earlier round does nothing
};

} // namespace kelvora
