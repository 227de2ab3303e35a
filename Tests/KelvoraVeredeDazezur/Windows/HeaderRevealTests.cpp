// When the header bar shows, as pointer moves in a window and in fullscreen make it.
#include <KelvoraVeredeDazezur/Windows/HeaderReveal.h>

#include <gtest/gtest.h>

#include <vector>

using kelvora::HeaderReveal;

namespace {

// {300} is a move with the menu closed and {200, true} one with it open. Zero still counts as a
// move, at the top edge.
struct Move {
    double y; // negative: the pointer leaves the window
    bool menuOpen = false;
};

// Fullscreen is set before the first move on a fresh HeaderReveal, so an empty list gives the
// state that setFullscreen itself leaves.
bool shownAfter(bool fullscreen, const std::vector<Move>& moves)
{
    HeaderReveal reveal;
    reveal.setFullscreen(fullscreen);
    for (const Move& move : moves) {
        if (move.y < 0)
            reveal.pointerLeft(move.menuOpen);
        else
            reveal.pointerMoved(move.y, 46, move.menuOpen);
    }
    return reveal.shown;
}

} // namespace

TEST(HeaderReveal, ShowsAtTheTopEdgeInFullscreenAndAlwaysInAWindow)
{
    struct Case {
        const char* what;
        bool fullscreen;
        std::vector<Move> moves;
        bool shown;
    };
    // What a height does depends on the moves before it: 30 after 300 leaves the bar hidden, yet
    // 40 after 0 keeps it shown.
    const Case cases[] = {
        {"a window always shows it", false, {{300}, {-1}}, true},
        {"fullscreen hides it", true, {}, false},
        {"the pointer over the page leaves it hidden", true, {{300}, {30}}, false},
        {"the top edge brings it back", true, {{300}, {0}}, true},
        {"it stays while the pointer is over it", true, {{0}, {40}}, true},
        {"moving below it hides it", true, {{0}, {40}, {200}}, false},
        {"its open menu keeps it", true, {{0}, {200, true}, {-1, true}}, true},
        {"leaving the window hides it", true, {{0}, {-1}}, false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(shownAfter(item.fullscreen, item.moves), item.shown) << item.what;

    // shownAfter sets fullscreen only once, so this case drives the object directly. No pointer
    // event comes between, so setFullscreen(false) alone must show the bar.
    HeaderReveal reveal;
    reveal.setFullscreen(true);
    reveal.setFullscreen(false);
    EXPECT_TRUE(reveal.shown) << "leaving fullscreen shows it for good";
}
