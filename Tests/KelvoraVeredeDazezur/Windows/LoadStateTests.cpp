// The arcade window's load state through the sequences WebKit reports: what counts as a page of the
// arcade, when the error page is shown, and how often it is shown again after its own web process ends.
#include <KelvoraVeredeDazezur/Windows/LoadState.h>

#include <gtest/gtest.h>

using kelvora::LoadState;
using Load = LoadState::Load;
using Ended = LoadState::Ended;

namespace {

TEST(LoadState, APageThatLoadsIsTheArcadeAndStaysWhenALaterLoadFails)
{
    LoadState state;
    state.ownLoadAsked();
    state.loadStarted();
    EXPECT_EQ(state.load(), Load::arcade);
    EXPECT_TRUE(state.loadFinished());
    EXPECT_TRUE(state.arcadeShown());

    // A link that goes nowhere: its load does not count, and the game stays.
    state.loadStarted();
    state.loadFailed();
    EXPECT_EQ(state.load(), Load::failed);
    EXPECT_FALSE(state.loadFinished());
    EXPECT_TRUE(state.arcadeShown());
}

TEST(LoadState, AFirstLoadThatFailsIsExplainedByTheErrorPageWhichIsNoArcade)
{
    LoadState state;
    state.ownLoadAsked();
    state.loadStarted();
    state.loadFailed();
    EXPECT_FALSE(state.loadFinished());
    EXPECT_FALSE(state.arcadeShown());

    state.errorPageAsked();
    state.loadStarted();
    EXPECT_EQ(state.load(), Load::errorPage);
    state.loadFailed(); // the error page's own load failing leaves it the error page
    EXPECT_EQ(state.load(), Load::errorPage);
    EXPECT_FALSE(state.loadFinished());
    EXPECT_FALSE(state.arcadeShown());

    // Retry: a load of the arcade again.
    state.ownLoadAsked();
    state.loadStarted();
    EXPECT_EQ(state.load(), Load::arcade);
    EXPECT_TRUE(state.loadFinished());
}

TEST(LoadState, TheErrorPageIsShownOnceMoreAfterItsOwnWebProcessEndsThenNoMore)
{
    struct Step {
        const char* what;
        Ended ended;
    };
    LoadState state;
    state.ownLoadAsked();
    state.loadStarted();
    ASSERT_TRUE(state.loadFinished());
    const Step steps[] = {
        {"the arcade's web process ends", Ended::arcade},
        {"the error page's ends", Ended::errorPage},
        {"the error page's ends again", Ended::errorPageAgain},
        {"and again", Ended::errorPageAgain},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(state.webProcessEnded(), step.ended);
        EXPECT_FALSE(state.arcadeShown());
        // The window shows the error page again except after it ended twice.
        if (step.ended != Ended::errorPageAgain) {
            state.errorPageAsked();
            state.loadStarted();
            EXPECT_EQ(state.load(), Load::errorPage);
        }
    }

    // A load of the window's own starts the count over.
    state.ownLoadAsked();
    state.loadStarted();
    ASSERT_TRUE(state.loadFinished());
    EXPECT_EQ(state.webProcessEnded(), Ended::arcade);
    state.errorPageAsked();
    state.loadStarted();
    EXPECT_EQ(state.webProcessEnded(), Ended::errorPage);
}

TEST(LoadState, AnErrorPageAskedForAndNotBegunIsTheErrorPageWhenItsWebProcessEnds)
{
    LoadState state;
    state.ownLoadAsked();
    state.loadStarted();
    state.loadFailed();
    state.errorPageAsked();
    EXPECT_EQ(state.webProcessEnded(), Ended::errorPage);
    state.errorPageAsked();
    EXPECT_EQ(state.webProcessEnded(), Ended::errorPageAgain);
    state.loadStarted();
    EXPECT_EQ(state.load(), Load::errorPage);
}

} // namespace
