// The application's stick and page in play: the key map of the page's origin, Stick Controls, the
// shortcuts run on the stick, the notice about a stick the player must see to, and giving the stick back.
#include "ArcadeApplication.h"

#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/Page/PageDelivery.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>
#include <KelvoraVeredeDazezur/Windows/StickNoticeInstall.h>
#include <KelvoraVeredeDazezur/Windows/StickNoticeText.h>

namespace kelvora {

std::optional<std::string> ArcadeApplication::pageOrigin() const
{
    return Settings::originOf(pageURI_, creatorOrigin_);
}

void ArcadeApplication::openStickControls()
{
    if (!window_ || window_->closing()) return;
    if (!stickControls_) {
        StickControlsWindow::Handlers handlers;
        handlers.mapOf
            = [this](const std::optional<std::string>& origin) { return settings_.keyMap(origin); };
        handlers.change = [this](const std::optional<std::string>& origin, const corvane::KeyMap& map) {
            // It applies now when it is the page's map (its site's own, or all sites' for a site without
            // one), before the file says so: a report read after the save has the new keys.
            const std::optional<std::string> page = pageOrigin();
            const bool applies = origin ? origin == page : !page || !settings_.keyMap(page);
            if (applies && bridge_) bridge_->setKeyMap(map);
            auto problem = settings_.saveKeyMap(origin, map);
            if (problem) Log::line("key map not saved: " + *problem);
            applyKeyMap(); // from the settings, which hold the new map now (if unsaved, until the end)
            return problem;
        };
        stickControls_
            = std::make_unique<StickControlsWindow>(window_->window(), pageOrigin(), std::move(handlers));
        // What is held already lights its row, before the next report.
        stickControls_->showPressed(heldControls_);
    } else {
        stickControls_->setSiteOrigin(pageOrigin());
    }
    stickControls_->present();
}

corvane::StickBridge::StatusObserver ArcadeApplication::stickStatusObserver(
    corvane::StickBridge::StatusObserver panel)
{
    // On the bridge's queue, like the panel; the notice is GTK's, on the main thread.
    return [this, panel = std::move(panel)](const corvane::StickStatus& status) {
        if (panel) panel(status);
        mainQueue_.post([this, status] { showStickNotice(status); });
    };
}

void ArcadeApplication::showStickNotice(const corvane::StickStatus& status)
{
    if (!window_) return;
    StickNotice& notice = window_->stickNotice();
    // The facts are read again each time: a rule copied while the notice is up changes what it says.
    std::optional<StickNoticeText> text
        = StickNoticeText::forStatus(status, StickNoticeInstall::decide(StickNoticeInstall::thisRun()));
    if (text == notice.text()) return;
    if (text)
        Log::line(text->logLine);
    else
        Log::line("stick notice gone");
    notice.show(text);
}

void ArcadeApplication::giveTheStickBack()
{
    // The bridge's queue goes first, so no bridge work runs while the rest is taken apart. Closing the
    // host ends a claim that is still held and gives the stick back to the system's own driver.
    if (realHost_) realHost_->queue().stop();
    bridge_.reset();
    replay_.reset();
    recordingHost_.reset();
    realHost_.reset();
    recorder_.reset();
}

void ArcadeApplication::applyKeyMap(std::function<void()> applied)
{
    if (!bridge_) return;
    const std::optional<std::string> origin = pageOrigin();
    std::string group;
    if (origin && settings_.keyMap(origin))
        group = Settings::keyMapGroup(origin);
    else if (settings_.keyMap(std::nullopt))
        group = Settings::keyMapGroup(std::nullopt);
    if (group != keyMapGroup_) Log::line("key map: " + (group.empty() ? "standard" : "[" + group + "]"));
    keyMapGroup_ = group;
    const corvane::KeyMap map = settings_.keyMapFor(pageURI_, creatorOrigin_);
    // The page's delivery takes the map's min-hold behind the last event of the old map.
    bridge_->setKeyMap(map,
        [delivery = std::weak_ptr<PageDelivery>(delivery_), hold = map.minHold(),
            applied = std::move(applied)] {
            if (auto strong = delivery.lock()) strong->setMinHold(hold);
            if (applied) applied();
        });
    if (window_) window_->showKeyMapInDemo(map);
    std::optional<AppDelegate::KeyRepeat> repeat;
    if (map.repeats()) repeat = keyRepeat_;
    pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_), repeat, map] {
        if (auto strong = delegate.lock()) {
            strong->setKeyRepeat(repeat);
            strong->useKeyMap(map);
        }
    });
}

void ArcadeApplication::runShortcut(corvane::StickShortcut shortcut)
{
    if (!window_) return;
    Log::line("stick shortcut: " + std::string(corvane::shortcutName(shortcut)));
    switch (shortcut) {
    case corvane::StickShortcut::togglePanel:
        pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_)] {
            if (auto strong = delegate.lock()) strong->togglePanel();
        });
        break;
    case corvane::StickShortcut::reload:
        window_->reload();
        break;
    case corvane::StickShortcut::back:
        window_->goBack();
        break;
    case corvane::StickShortcut::openDemo:
        window_->openDemo();
        break;
    case corvane::StickShortcut::inputHistory:
        pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_)] {
            if (auto strong = delegate.lock()) strong->toggleHistory();
        });
        break;
    case corvane::StickShortcut::fullscreen:
        window_->toggleFullscreen();
        break;
    }
}

} // namespace kelvora
