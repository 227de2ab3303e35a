// What the arcade's web view shows and loads, as the window's answers to WebKit's reports need it: a
// plain value, changed only by the events below, so each answer reads one state. Main thread.
#pragma once

namespace kelvora {

class LoadState {
public:
    // The load under way, or the last one.
    enum class Load {
        arcade, // a page of the arcade, not failed so far
        failed, // a page of the arcade that failed: nothing of it counts
        errorPage, // our page that explains a failure, which is never the arcade
    };
    // The error page since the window last asked for an address of its own.
    enum class ErrorPage {
        none, // not asked for, or asked for and begun
        asked, // asked for; its load has not begun
        askedAgain, // asked for again because its own web process ended
        shownAgain, // begun again after that: ending once more leaves it at that
    };
    // Which web process ended, as the window tells the player.
    enum class Ended {
        arcade, // the arcade's
        errorPage, // the error page's, the first time: it is shown again
        errorPageAgain, // the error page's once more: nothing more is shown
    };

    // The window asked for an address (the arcade's, the demo's, another launch's).
    void ownLoadAsked();
    // WebKit began a load: the error page's when it was asked for, else a page of the arcade.
    void loadStarted();
    // The load under way failed, or WebKit refused its address.
    void loadFailed();
    // The load under way finished; true when it was a page of the arcade that did not fail, which
    // is then the page shown.
    bool loadFinished();
    // The window asked for the error page.
    void errorPageAsked();
    // The view's web process ended: no page of the arcade is left.
    Ended webProcessEnded();

    Load load() const { return load_; }
    // A page of the arcade is shown: it stays when later loads fail.
    bool arcadeShown() const { return arcadeShown_; }

private:
    bool errorPagePending() const;
    bool errorPageEndedBefore() const; // since the window's last load of its own

    Load load_ = Load::arcade;
    ErrorPage errorPage_ = ErrorPage::none;
    bool arcadeShown_ = false;
};

} // namespace kelvora
