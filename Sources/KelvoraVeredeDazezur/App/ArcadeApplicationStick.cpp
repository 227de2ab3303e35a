// The application's stick and page in play: the key map of the page's origin, Stick Controls, the
// shortcuts run on the stick, and giving the stick back.
#include "ArcadeApplication.h"

#include <KelvoraVeredeDazezur/Page/Log.h>
#include <KelvoraVeredeDazezur/Replay/StickRecorder.h>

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
    } else {
        stickControls_->setSiteOrigin(pageOrigin());
    }
    stickControls_->present();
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
    bridge_->setKeyMap(map, std::move(applied));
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
    WebKitWebView* view = window_->webView();
    switch (shortcut) {
    case corvane::StickShortcut::togglePanel:
        pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_)] {
            if (auto strong = delegate.lock()) strong->togglePanel();
        });
        break;
    case corvane::StickShortcut::reload:
        webkit_web_view_reload(view);
        break;
    case corvane::StickShortcut::back:
        if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        break;
    case corvane::StickShortcut::openDemo:
        webkit_web_view_load_uri(view, ArcadeWindow::demoArcadeURL);
        break;
    case corvane::StickShortcut::inputHistory:
        pageQueue_->post([delegate = std::weak_ptr<AppDelegate>(delegate_)] {
            if (auto strong = delegate.lock()) strong->toggleHistory();
        });
        break;
    case corvane::StickShortcut::fullscreen:
        if (gtk_window_is_fullscreen(window_->window()))
            gtk_window_unfullscreen(window_->window());
        else
            gtk_window_fullscreen(window_->window());
        break;
    }
}

} // namespace kelvora
