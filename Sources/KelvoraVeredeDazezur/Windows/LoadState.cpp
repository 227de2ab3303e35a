// The load state's changes, one event at a time.
#include "LoadState.h"

namespace kelvora {

bool LoadState::errorPagePending() const
{
    return errorPage_ == ErrorPage::asked || errorPage_ == ErrorPage::askedAgain;
}

bool LoadState::errorPageEndedBefore() const
{
    return errorPage_ == ErrorPage::askedAgain || errorPage_ == ErrorPage::shownAgain;
}

void LoadState::ownLoadAsked()
{
    // A load of our own starts the error page's count over; one asked for still comes first.
    errorPage_ = errorPagePending() ? ErrorPage::asked : ErrorPage::none;
}

void LoadState::loadStarted()
{
    load_ = errorPagePending() ? Load::errorPage : Load::arcade;
    if (errorPage_ == ErrorPage::asked) errorPage_ = ErrorPage::none;
    if (errorPage_ == ErrorPage::askedAgain) errorPage_ = ErrorPage::shownAgain;
}

void LoadState::loadFailed()
{
    if (load_ == Load::arcade) load_ = Load::failed;
}

bool LoadState::loadFinished()
{
    // WebKit reports a failed load as finished too.
    if (load_ != Load::arcade) return false;
    arcadeShown_ = true;
    return true;
}

void LoadState::errorPageAsked()
{
    errorPage_ = errorPageEndedBefore() ? ErrorPage::askedAgain : ErrorPage::asked;
}

LoadState::Ended LoadState::webProcessEnded()
{
    arcadeShown_ = false;
    // The error page counts from when it was asked for, before its load begins.
    if (load_ != Load::errorPage && !errorPagePending()) {
        if (errorPage_ == ErrorPage::shownAgain) errorPage_ = ErrorPage::none;
        return Ended::arcade;
    }
    if (errorPageEndedBefore()) return Ended::errorPageAgain;
    errorPage_ = errorPage_ == ErrorPage::asked ? ErrorPage::askedAgain : ErrorPage::shownAgain;
    return Ended::errorPage;
}

} // namespace kelvora
