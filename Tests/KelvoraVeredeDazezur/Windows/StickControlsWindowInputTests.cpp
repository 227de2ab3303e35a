// What the Stick Controls window makes of a key press and of the controls a report holds.
#include <KelvoraVeredeDazezur/Windows/StickControlsWindowInput.h>

#include <gtest/gtest.h>

using corvane::ArcadeKey;
using corvane::ControlSet;
using corvane::StickControl;
using kelvora::StickControlsWindowInput;
using Outcome = StickControlsWindowInput::KeyOutcome;

namespace {

TEST(StickControlsWindowInput, AKeyIsTakenCancelsOrIsLeftToTheWindow)
{
    struct Case {
        const char* what;
        StickControlsWindowInput::KeyPress press;
        Outcome outcome;
    };
    // In order, a press holds the key, whether a row is waiting, whether a shortcut's modifier is
    // held, and whether the press falls on a row in the list. The pairs show what waiting changes:
    // the down arrow passes, then assigns; Escape passes, then cancels; no key passes, then
    // cancels. Control sets the modifier flag by itself, so the flag must not stop a waiting row
    // from taking it.
    const Case cases[] = {
        {"a letter on a selected row", {ArcadeKey::q, false, false, true}, Outcome::assign},
        {"Backspace, a key of games", {ArcadeKey::backspace, false, false, true}, Outcome::assign},
        {"Escape on a selected row", {ArcadeKey::escape, false, false, true}, Outcome::pass},
        {"an arrow on a selected row", {ArcadeKey::arrowDown, false, false, true}, Outcome::pass},
        {"Space on a selected row", {ArcadeKey::space, false, false, true}, Outcome::pass},
        {"a shortcut", {ArcadeKey::w, false, true, true}, Outcome::pass},
        {"a letter outside the list", {ArcadeKey::q, false, false, false}, Outcome::pass},
        {"a key the page is never sent", {std::nullopt, false, false, true}, Outcome::pass},
        {"waiting: an arrow", {ArcadeKey::arrowDown, true, false, true}, Outcome::assign},
        {"waiting: Enter", {ArcadeKey::enter, true, false, true}, Outcome::assign},
        {"waiting: Control, with its own mask", {ArcadeKey::control, true, true, true}, Outcome::assign},
        {"waiting: Escape", {ArcadeKey::escape, true, false, true}, Outcome::cancel},
        {"waiting: a key the page is never sent", {std::nullopt, true, false, true}, Outcome::cancel},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(StickControlsWindowInput::keyOutcome(item.press), item.outcome);
    }
}

TEST(StickControlsWindowInput, AReportSelectsTheFirstControlPressedInIt)
{
    struct Case {
        ControlSet before;
        ControlSet now;
        std::optional<StickControl> selected;
    };
    // The controls in `now` but not in `before` are the candidates, and the first in the controls'
    // own order wins, not the first in the braces. From nothing, right, lt and y give y; with y
    // held before, lt comes ahead of right. A control still held or let go selects nothing.
    const Case cases[] = {
        {{}, {StickControl::b}, StickControl::b},
        {{StickControl::b}, {StickControl::b}, std::nullopt},
        {{StickControl::b}, {}, std::nullopt},
        {{StickControl::b}, {StickControl::b, StickControl::right}, StickControl::right},
        {{}, {StickControl::right, StickControl::lt, StickControl::y}, StickControl::y},
        {{StickControl::y}, {StickControl::right, StickControl::lt, StickControl::y}, StickControl::lt},
    };
    for (const Case& item : cases) {
        // The cases have no text of their own, so the expected control tells which one failed.
        SCOPED_TRACE(::testing::Message() << "now " << (item.selected ? item.selected->name() : "nothing"));
        EXPECT_EQ(StickControlsWindowInput::controlToSelect(item.before, item.now), item.selected);
    }
}

} // namespace
