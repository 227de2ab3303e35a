// Key events and panel updates, guarded by the page being ready, and the hops to the main queue.
#include "AppDelegate.h"
#include "StatusText.h"

#include "Log.h"
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <utility>

namespace kelvora {

void ScriptEvaluator::keyEvent(const KeyStroke& press, Completion completion)
{
    evaluateInAppWorld(PageScript::keyEvent(press), std::move(completion));
}

void ScriptEvaluator::gamepad(const std::optional<corvane::GamepadState>& state)
{
    evaluate(GamepadScript::update(state));
}

void AppDelegate::evaluate(const PanelUpdate& update)
{
    if (reachesPage()) page_->panelUpdate(update);
}

std::uint8_t AppDelegate::modifiers() const
{
    std::uint8_t flags = 0;
    for (corvane::ArcadeKey held : heldModifiers_)
        flags |= DOMKey::modifierFlag(held);
    return flags;
}

namespace {

std::int64_t monotonicMicros(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

std::int64_t monotonicNow() { return monotonicMicros(std::chrono::steady_clock::now()); }

} // namespace

void AppDelegate::dispatch(corvane::ArcadeKey key, bool down, std::int64_t arrival)
{
    // The page shown never heard of a key that went down while there was none, nor of one held as
    // its web process ended: it starts with no key down, and gets no release without its press.
    if (pageGone_ || (!down && unseen_.contains(key))) {
        if (down)
            unseen_.insert(key);
        else
            unseen_.erase(key);
        return;
    }
    if (down)
        held_.insert(key);
    else
        held_.erase(key);
    // The modifiers the stick holds as the event happens, whether or not the page saw them go down: as
    // on a keyboard here, a modifier's own keydown does not yet count it, and its keyup still does.
    const std::uint8_t held = modifiers();
    if (DOMKey::modifierFlag(key)) {
        if (down)
            heldModifiers_.insert(key);
        else
            heldModifiers_.erase(key);
    } else if (down || repeating_ == key) {
        // A keyboard repeats the key pressed last, and stops when it is released.
        repeating_ = down ? std::optional(key) : std::nullopt;
        ++repeatRound_;
        if (down && repeat_) repeatLater(repeat_->delay);
    }
    if (!ready_) return;
    if (page_) {
        page_->keyEvent({key, down, held, false, arrival},
            [weak = weak_from_this(), key, down](std::optional<std::string> error) {
                if (!error) return;
                // A page that breaks every event, in words of its own, would log a line per press.
                if (auto self = weak.lock())
                    self->dispatchFailures_.write(std::string("dispatch ") + (down ? "keydown" : "keyup")
                        + " " + std::string(key.name()) + " failed: " + *error);
            });
    }
    panelKey(key.name(), down);
    history_.key(key, down, arrival ? arrival : monotonicNow());
    historyChanged(true);
}

void AppDelegate::setKeyRepeat(std::optional<KeyRepeat> repeat)
{
    if (repeat == repeat_) return;
    repeat_ = repeat;
    ++repeatRound_;
    if (repeat_ && repeating_) repeatLater(repeat_->delay);
}

void AppDelegate::repeatLater(std::chrono::milliseconds delay)
{
    if (!later_) return;
    later_(delay, [weak = weak_from_this(), round = repeatRound_] {
        auto self = weak.lock();
        if (!self || round != self->repeatRound_ || !self->repeating_ || !self->repeat_) return;
        if (self->reachesPage())
            self->page_->keyEvent({*self->repeating_, true, self->modifiers(), true}, {});
        self->repeatLater(self->repeat_->interval);
    });
}

void AppDelegate::togglePanel()
{
    panelVisible_ = !panelVisible_;
    evaluate(PanelUpdate::visibility(panelVisible_));
    if (panelVisible_ && historyVisible_) showHistory();
    Log::line(panelVisible_ ? "debug panel shown" : "debug panel hidden");
}

void AppDelegate::toggleHistory()
{
    historyVisible_ = !historyVisible_;
    if (historyVisible_ && !panelVisible_) togglePanel();
    showHistory();
    Log::line(historyVisible_ ? "input history shown" : "input history hidden");
}

void AppDelegate::pressDispatched(std::int64_t arrival, std::int64_t dispatched)
{
    history_.dispatched(arrival, dispatched);
    historyChanged(true);
}

void AppDelegate::historyChanged(bool keyEvent)
{
    if (!historyVisible_ || !panelVisible_ || historyLater_) return;
    const std::int64_t wait = historyFrameMicros - (monotonicNow() - historySent_);
    if (wait <= 0 || (keyEvent && !later_)) {
        showHistory();
        return;
    }
    if (!later_) return;
    historyLater_ = true;
    later_(std::chrono::milliseconds((wait + 999) / 1000), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->historyLater_ = false;
        if (self->historyVisible_ && self->panelVisible_) self->showHistory();
    });
}

void AppDelegate::showHistory()
{
    const std::int64_t at = monotonicNow();
    historySent_ = at;
    // Hidden, it keeps the texts it had.
    PanelUpdate update = historyShown_.value_or(PanelUpdate::history(false, {}, {}));
    update.show = false;
    if (historyVisible_) update = PanelUpdate::history(true, history_.rowsText(at), history_.figuresText(at));
    if (update == historyShown_) return;
    historyShown_ = update;
    evaluate(update);
}

void AppDelegate::arcadePageLoaded()
{
    markReady();
    pageGone_ = false;
    if (const std::size_t dropped = dispatchFailures_.restart())
        Log::line(
            "dispatch failed " + std::to_string(dropped) + " more times on the page before (not logged)");
    // The new document has no panel; give it the one of the old document, texts and all.
    evaluate(PanelUpdate::visibility(panelVisible_));
    if (panelStatusLine_) evaluate(*panelStatusLine_);
    if (panelLastReport_) evaluate(reportUpdate(*panelLastReport_));
    if (!panelHits_.empty()) evaluate(PanelUpdate::hits(panelHits_));
    history_.pageLoaded();
    if (historyShown_) evaluate(*historyShown_);
    if (gamepad_ && page_) page_->gamepad(gamepad_);
}

void AppDelegate::arcadePageGone()
{
    pageGone_ = true;
    unseen_ |= held_;
    held_ = {};
    heldModifiers_ = {};
    repeating_.reset();
    ++repeatRound_; // a repeat on its way does nothing
}

void AppDelegate::gamepad(const std::optional<corvane::GamepadState>& state)
{
    gamepad_ = state;
    if (reachesPage()) page_->gamepad(state);
}

void AppDelegate::panelStatus(const std::string& text) { showStatusLine(PanelUpdate::status(text)); }

void AppDelegate::panelNotice(const std::string& text) { showStatusLine(PanelUpdate::notice(text)); }

void AppDelegate::showStatusLine(PanelUpdate update)
{
    panelStatusLine_ = std::move(update);
    if (!panelVisible_) {
        panelVisible_ = true;
        evaluate(PanelUpdate::visibility(true));
    }
    evaluate(*panelStatusLine_);
}

void AppDelegate::panelReport(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    history_.report(monotonicNow());
    historyChanged(false);
    if (!panelVisible_) return;
    panelLastReport_ = ReportLines {packets, b4, b5, keys};
    evaluate(reportUpdate(*panelLastReport_));
}

PanelUpdate AppDelegate::reportUpdate(const ReportLines& lines) const
{
    PanelUpdate update = PanelUpdate::report(lines.packets, lines.b4, lines.b5, lines.keys);
    // A stick that is the page's gamepad and sends no key names the gamepad's buttons it holds.
    if (gamepad_ && lines.keys.empty()) update.second = GamepadScript::heldButtons(*gamepad_);
    return update;
}

void AppDelegate::panelKey(std::string_view name, bool down)
{
    if (!down) return;
    ++panelHits_[std::string(name)];
    evaluate(PanelUpdate::hits(panelHits_));
}

AppDelegate::EmitHook AppDelegate::emitHook(
    std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue)
{
    return [delegate = std::move(delegate), &delegateQueue](corvane::ArcadeKey key, bool down) {
        delegateQueue.post([delegate, key, down] {
            if (auto strong = delegate.lock()) strong->dispatch(key, down);
        });
    };
}

AppDelegate::TimedEmitHook AppDelegate::timedEmitHook(
    std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue)
{
    return [delegate = std::move(delegate), &delegateQueue](
               corvane::ArcadeKey key, bool down, std::chrono::steady_clock::time_point arrival) {
        delegateQueue.post([delegate, key, down, micros = monotonicMicros(arrival)] {
            if (auto strong = delegate.lock()) strong->dispatch(key, down, micros);
        });
    };
}

AppDelegate::StatusObserver AppDelegate::statusObserver(
    std::weak_ptr<AppDelegate> delegate, corvane::MainQueue& delegateQueue)
{
    return [delegate = std::move(delegate), &delegateQueue](const corvane::StickStatus& status) {
        if (delegate.expired()) return;
        std::string text = statusText(status);
        Log::line("stick: " + text);
        delegateQueue.post([delegate, text = std::move(text)] {
            if (auto strong = delegate.lock()) strong->panelStatus(text);
        });
    };
}

AppDelegate::ReportObserver AppDelegate::reportObserver(std::weak_ptr<AppDelegate> delegate)
{
    return [delegate = std::move(delegate)](
               std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys) {
        if (auto strong = delegate.lock()) strong->panelReport(packets, b4, b5, keys);
    };
}

} // namespace kelvora
