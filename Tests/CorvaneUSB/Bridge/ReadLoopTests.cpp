// The read loop: one read outstanding, every completion counted, decoded reports shown, gated and
// turned into key events; transient failures retried up to the limit, others ending the claim.
#include "BridgeFixture.h"

#include <set>

namespace corvane::testing {
namespace {

using ReadLoop = BridgeTest;

// Follows three reports through the whole path: counted, observed, gated and turned into the
// difference from the keys held before. Within a report the releases come before the presses, as
// with space up before z down.
TEST_F(ReadLoop, ReportsBecomeObservedKeyEventsInOrder)
{
    const auto id = startClaimed();
    send(id, {.b4 = Bit::space, .rightTrigger = 600});
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::one, true), eventLine(ArcadeKey::space, true)}));
    send(id, {.b4 = Bit::z, .rightTrigger = 300}); // the trigger stays latched above 256
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::space, false), eventLine(ArcadeKey::z, true)}));
    // The two sticks push to opposite sides, and under the standard map both arrows are held at
    // once.
    send(id, {.leftX = 20000, .rightX = -20000});
    EXPECT_EQ(take(),
        (Lines {eventLine(ArcadeKey::one, false), eventLine(ArcadeKey::z, false),
            eventLine(ArcadeKey::arrowLeft, true), eventLine(ArcadeKey::arrowRight, true)}));
    // The count passed to the observer already includes the report it comes with, so the first one
    // is 1. The keys are the full set held, not the changes.
    EXPECT_EQ(reports,
        (std::vector<ReportSeen> {{1, Bit::space, 0, {ArcadeKey::space, ArcadeKey::one}},
            {2, Bit::z, 0, {ArcadeKey::z, ArcadeKey::one}},
            {3, 0, 0, {ArcadeKey::arrowLeft, ArcadeKey::arrowRight}}}));
    // The gate is asked once per decoded report, not per event: three reports made eight events.
    EXPECT_EQ(gateAsks, 3);
    EXPECT_EQ(bridge->packets(), 3);
    EXPECT_EQ(host->pendingReads(id), 1);
}

// A completed read is counted and followed by the next read whatever it carried. The observer, the
// gate and the keys come into play only if the bytes decode, which takes the right report type and
// at least 18 bytes.
TEST_F(ReadLoop, EveryCompletionCountsOnlyDecodedOnesGoFurther)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::size_t> reportedCount;
        bool decodes;
    };
    std::vector<std::uint8_t> wrongType = Report {.b4 = Bit::space}.bytes();
    wrongType[0] = 0x21;
    // The bridge must go by the reported count: the 18 bytes in its buffer would decode, but 17
    // are said to have arrived.
    std::vector<std::uint8_t> cutShort = Report {.b4 = Bit::space}.bytes(); // 18 bytes copied, 17 reported
    // The last row reports 200 bytes for a 64-byte buffer. The report sits in the first 18 and
    // must still decode, without the count leading the bridge past the buffer's end.
    const Case cases[] = {
        {"no bytes", {}, {}, false},
        {"17 bytes", Report {.b4 = Bit::space, .length = 17}.bytes(), {}, false},
        {"wrong report type", wrongType, {}, false},
        {"counted shorter than copied", cutShort, 17, false},
        {"18 bytes", Report {.b4 = Bit::space}.bytes(), {}, true},
        {"more than the buffer holds", Report {.b4 = Bit::space, .length = 200}.bytes(), 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const auto id = startClaimed();
        if (c.reportedCount)
            host->sendReport(id, c.bytes, *c.reportedCount);
        else
            host->sendReport(id, c.bytes);
        run();
        EXPECT_EQ(bridge->packets(), 1);
        EXPECT_EQ(host->pendingReads(id), 1) << "the next read is queued";
        EXPECT_EQ(reports.size(), c.decodes ? 1u : 0u);
        EXPECT_EQ(gateAsks, c.decodes ? 1 : 0);
        EXPECT_EQ(take(), c.decodes ? Lines {eventLine(ArcadeKey::space, true)} : Lines {});
    }
}

// A timed hook gets with each event when its report's read completed (the same for every event of one
// report), on the real clock whatever the queue's; a release the bridge makes itself, when it makes it.
TEST_F(ReadLoop, EachEventCarriesWhenItsReportArrived)
{
    using Clock = std::chrono::steady_clock;
    // The hook keeps a reference to this local while the fixture's bridge outlives the test body,
    // so no event may come after it; the map change below has already released both keys.
    std::vector<std::pair<std::string, StickBridge::Arrival>> events;
    // Made by hand because this hook takes a third argument; startClaimed() keeps a bridge that
    // already exists.
    bridge = StickBridge::make([](const std::string&) {}, [] { return true; },
        [&events](ArcadeKey key, bool down, StickBridge::Arrival arrival) {
            events.emplace_back(eventLine(key, down), arrival);
        },
        *host, main, recorded());
    const auto id = startClaimed();
    // Real-clock readings around each step bracket the arrival times, which therefore need no
    // exact value.
    const auto before = Clock::now();
    send(id, {.b4 = Bit::space, .rightTrigger = 600}); // two presses
    const auto between = Clock::now();
    // The trigger stays at 600, so its key is held on and the report yields two events, space up
    // and z down.
    send(id, {.b4 = Bit::z, .rightTrigger = 600}); // a release and a press
    const auto after = Clock::now();
    KeyMap map = KeyMap::standard();
    // The map has to differ from the current one, since setting an equal map releases nothing.
    map.assign(StickControl::b, ArcadeKey::x);
    bridge->setKeyMap(map); // the held keys go up
    run();
    const auto end = Clock::now();
    // Two presses, then a release and a press, then the two releases made by the map change.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].second, events[1].second);
    EXPECT_EQ(events[2].second, events[3].second);
    EXPECT_EQ(events[4].second, events[5].second);
    EXPECT_TRUE(before <= events[0].second && events[0].second <= between);
    EXPECT_TRUE(between <= events[2].second && events[2].second <= after);
    EXPECT_TRUE(after <= events[4].second && events[4].second <= end);
    // Compared as sets, which leaves the order of the two releases open.
    EXPECT_EQ((std::set<std::string> {events[4].first, events[5].first}),
        (std::set<std::string> {eventLine(ArcadeKey::z, false), eventLine(ArcadeKey::one, false)}));
}

// The fixture notes how many items wait on the main queue at each key event. A 1 at both presses
// means the report was posted before the first of them; posted afterwards, it would leave a 0.
TEST_F(ReadLoop, ReportObserverIsPostedBeforeAnyEventOfItsReport)
{
    const auto id = startClaimed();
    clock->runFor(host->queue(), 0ms);
    host->sendReport(id, Report {.b4 = Bit::space | Bit::z}.bytes());
    // The queue is run directly because run() would also drain the main queue and call the
    // observer.
    clock->runFor(host->queue(), 0ms); // the main thread has not run yet
    EXPECT_EQ(mainPendingAtEmit, (std::vector<std::size_t> {1, 1}));
    main.drain();
    EXPECT_EQ(reports.size(), 1u);
}

// A press held back by a closed gate is not counted as down, so it is sent as soon as a report
// still carries it with the gate open. Releases pass a closed gate, or a key would stay down in a
// page that has lost the focus.
TEST_F(ReadLoop, GateHoldsBackPressesNeverReleases)
{
    const auto id = startClaimed();
    send(id, {.b4 = Bit::x});
    gate = false;
    send(id, {.b4 = Bit::x | Bit::c});
    // Covers both reports: x from the first, and nothing for c from the second.
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::x, true)}));
    gate = true;
    // The same bits as before; c goes down now because it had not been sent.
    send(id, {.b4 = Bit::x | Bit::c});
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::c, true)});
    gate = false;
    send(id, {});
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::c, false), eventLine(ArcadeKey::x, false)}));
    // The last report had only releases to send, and the gate was asked for it as well.
    EXPECT_EQ(gateAsks, 4);
}

// The time of the last input moves only when the set of keys changes, so a stick that repeats its
// state, or an axis or trigger that wavers without pressing anything, does not count as input.
TEST_F(ReadLoop, UnchangedKeysStillObserveAndAskTheGateButLeaveLastInput)
{
    const auto id = startClaimed();
    EXPECT_FALSE(bridge->lastInput());
    send(id, {.b4 = Bit::h});
    const auto first = bridge->lastInput();
    ASSERT_TRUE(first);
    // Moves virtual time on, so that a wrongly updated time would differ from the first.
    run(1s);
    send(id, {.b4 = Bit::h, .leftTrigger = 100}); // same keys
    EXPECT_EQ(bridge->lastInput(), first);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(gateAsks, 2);
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::h, true)});
    send(id, {});
    // Letting go is a change too, and it came one virtual second after the press.
    EXPECT_EQ(bridge->lastInput(), *first + 1s);
}

// With no observers set, the main queue is empty when the key goes down, where the recorded
// observers would have left one item waiting.
TEST_F(ReadLoop, WithoutReportObserverNothingIsPostedPerReport)
{
    host->plug(SimulatedHost::arcadeStick());
    make({});
    bridge->start();
    run();
    send(1, {.b4 = Bit::space});
    EXPECT_EQ(mainPendingAtEmit, std::vector<std::size_t> {0});
}

// A streak of 2000 transient failures is tolerated and the next one ends the claim. A successful
// read sets the count back to zero: without that, the 1999 failures before it and the 2000 after
// it would add up to 3999.
TEST_F(ReadLoop, TransientStreakIsRetriedUpToTheLimit)
{
    struct Case {
        UsbStatus code;
        const char* line;
    };
    const Case cases[] = {
        {UsbErrorCode::notResponding, "log: stick released: read stalled 0xe00002ed"},
        {UsbErrorCode::aborted, "log: stick released: read stalled 0xe00002eb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh();
        const auto id = startClaimed();
        for (int i = 0; i < 1999; ++i)
            host->sendReadFailure(id, c.code);
        // A report with nothing pressed, so the transcript stays empty.
        send(id, {}); // one success resets the streak
        for (int i = 0; i < 2000; ++i)
            host->sendReadFailure(id, c.code);
        run();
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(host->pendingReads(id), 1);
        // Only the one report counts as a packet; the failed reads do not.
        EXPECT_EQ(bridge->packets(), 1);
        // The 2001st failure in a row.
        host->sendReadFailure(id, c.code);
        run();
        EXPECT_EQ(take(), (Lines {"host: destroy interface 1", "host: destroy device 1", c.line}));
        EXPECT_EQ(takeStatuses(), std::vector {StickStatus::searching()});
    }
}

// Codes other than the two transient ones are not retried, including values that have no name
// here. The code is printed as 32 bits in hex, so -1 appears as 0xffffffff.
TEST_F(ReadLoop, OtherFailureCodesEndTheClaimAtOnce)
{
    const UsbStatus codes[] = {UsbErrorCode::noDevice, UsbErrorCode::pipeStalled, UsbErrorCode::overrun,
        UsbErrorCode::error, static_cast<UsbStatus>(1), static_cast<UsbStatus>(-1)};
    // Matched to the codes above by index; the two arrays have to keep the same order and length.
    const char* lines[]
        = {"log: stick released: read error 0xe00002c0", "log: stick released: read error 0xe000404f",
            "log: stick released: read error 0xe00002e8", "log: stick released: read error 0xe00002bc",
            "log: stick released: read error 0x00000001", "log: stick released: read error 0xffffffff"};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(lines[i]);
        fresh();
        const auto id = startClaimed();
        host->sendReadFailure(id, codes[i]);
        run();
        EXPECT_EQ(take(), (Lines {"host: destroy interface 1", "host: destroy device 1", lines[i]}));
        EXPECT_EQ(takeStatuses(), std::vector {StickStatus::searching()});
        expectNothingHeld();
    }
}

// The report itself is still handled before the failure to queue the next read ends the claim: c
// goes down, is released by the teardown, and then the interface and the device are destroyed.
TEST_F(ReadLoop, ReadThatCannotBeQueuedEndsTheClaim)
{
    const auto id = startClaimed();
    // The claim's first read is already queued, so this hits the one queued after the report.
    host->failNextEnqueue(id, 0x81, {UsbErrorCode::noResources, "no room for another transfer"});
    send(id, {.b4 = Bit::c});
    EXPECT_EQ(take(),
        (Lines {eventLine(ArcadeKey::c, true), eventLine(ArcadeKey::c, false), "host: destroy interface 1",
            "host: destroy device 1", "log: stick released: enqueue failed: no room for another transfer"}));
    expectNothingHeld();
}

TEST_F(ReadLoop, FirstReadThatCannotBeQueuedEndsTheNewClaim)
{
    const auto id = host->plug(SimulatedHost::arcadeStick());
    host->failNextEnqueue(id, 0x81, {UsbErrorCode::noResources, "no room"});
    start();
    // The power-on write was queued before the read failed, and its completion is still logged
    // after the claim has ended.
    EXPECT_EQ(take(),
        (Lines {stickUsbLine, "host: open 1", claimedLine, "host: destroy interface 1",
            "host: destroy device 1", "log: stick released: enqueue failed: no room", powerOnLine}));
    // The short claim is not hidden: connected is posted first and searching follows it.
    EXPECT_EQ(takeStatuses(), (std::vector {StickStatus::connected(stickLabel), StickStatus::searching()}));
}

// Keys must go up under the map that sent them down. Without the release, the next report would be
// compared under the new map and the page could be left with arrowLeft and space held.
TEST_F(ReadLoop, AKeyMapChangeReleasesWhatIsHeldFirstAndTheControlsPressedSendTheirNewKeys)
{
    const auto id = startClaimed();
    send(id, {.b4 = Bit::space, .b5 = 0x04}); // A and left on the d-pad
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::arrowLeft, true), eventLine(ArcadeKey::space, true)}));

    KeyMap map = KeyMap::standard();
    map.assign(StickControl::a, ArcadeKey::enter);
    map.assign(StickControl::left, ArcadeKey::a);
    bridge->setKeyMap(map);
    run();
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::arrowLeft, false), eventLine(ArcadeKey::space, false)}));
    // The controls did not move, but their old keys are up, so the same bits now press enter and
    // a.
    send(id, {.b4 = Bit::space, .b5 = 0x04});
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::enter, true), eventLine(ArcadeKey::a, true)}));

    bridge->setKeyMap(map); // the map it has: nothing to release
    run();
    EXPECT_EQ(take(), Lines {});
    send(id, {});
    EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::enter, false), eventLine(ArcadeKey::a, false)}));
    EXPECT_EQ(reports.back().keys, KeySet {});
}

// What follows a map change on the observers' queue comes after everything of the old map: the
// releases of its keys and the going of its gamepad; also when the map was already the one it has.
TEST_F(ReadLoop, AKeyMapChangeSaysWhenItIsAppliedBehindTheOldMapsEvents)
{
    std::vector<std::string> seen;
    StickBridge::Observers observers = recorded();
    // An empty optional is how the observer learns that the gamepad is gone.
    observers.gamepad
        = [&](const std::optional<GamepadState>& state) { seen.push_back(state ? "pad" : "no pad"); };
    make(std::move(observers));
    const auto id = startClaimed();
    KeyMap pad = KeyMap::standard();
    pad.setMode(OutputMode::both);
    bridge->setKeyMap(pad);
    run();
    send(id, {.b4 = Bit::space});
    take();
    seen.clear();
    // Queued before the map change, to show that the callback takes its turn on the same queue and
    // does not overtake what was already waiting.
    main.post([&] { seen.push_back("earlier"); });
    bridge->setKeyMap(KeyMap::standard(), [&] { seen.push_back("applied"); });
    run();
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::space, false)});
    EXPECT_EQ(seen, (std::vector<std::string> {"earlier", "no pad", "applied"}));

    // Nothing changes this time, yet a caller waiting for the callback must still get it.
    bridge->setKeyMap(KeyMap::standard(), [&] { seen.push_back("applied again"); });
    run();
    EXPECT_EQ(seen.back(), "applied again");
}

// The neutral rule lets left and right cancel out, so neither arrow is sent, but the observer gets
// both controls as they are physically pressed.
TEST_F(ReadLoop, TheControlsObserverSeesEachReportsControlsBeforeTheOppositesRule)
{
    std::vector<ControlSet> seen;
    StickBridge::Observers observers = recorded();
    observers.controls = [&](ControlSet controls) { seen.push_back(controls); };
    make(std::move(observers));
    KeyMap map = KeyMap::standard();
    map.setOpposites(Opposites::neutral);
    // Set before the bridge starts; the map is in force from the first report.
    bridge->setKeyMap(map);
    const auto id = host->plug(SimulatedHost::arcadeStick());
    start();
    take();
    send(id, {.b5 = 0x0C, .rightTrigger = 700}); // left and right on the d-pad, and RT
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::one, true)});
    // One entry for one report: the observer was not called when the claim began.
    EXPECT_EQ(seen, (std::vector<ControlSet> {{StickControl::left, StickControl::right, StickControl::rt}}));
    host->unplug(id); // nothing is held any more
    run();
    EXPECT_EQ(seen.back(), ControlSet {});
}

// Takes one bridge through the three output modes and checks both sides each time, the key events
// in the transcript and the gamepad states at the observer.
TEST_F(ReadLoop, AGamepadMapSendsStatesInPlaceOfKeysAndTheGamepadGoesWithTheClaimOrTheMap)
{
    std::vector<std::string> pads;
    StickBridge::Observers observers = recorded();
    observers.gamepad = [&](const std::optional<GamepadState>& state) {
        pads.push_back(!state ? "gone" : "pressed " + std::to_string(state->pressed));
    };
    make(std::move(observers));
    KeyMap map = KeyMap::standard();
    map.setMode(OutputMode::gamepad);
    bridge->setKeyMap(map);
    const auto id = host->plug(SimulatedHost::arcadeStick());
    start();
    take();
    EXPECT_EQ(pads, (std::vector<std::string> {"pressed 0"})) << "at rest when the claim begins";
    send(id, {.b4 = Bit::space});
    EXPECT_EQ(take(), Lines {}) << "no key events under a gamepad map";
    send(id, {});
    EXPECT_EQ(pads, (std::vector<std::string> {"pressed 0", "pressed 1", "pressed 0"}));

    // In this mode a press goes out twice, as a key event and as a gamepad state.
    map.setMode(OutputMode::both);
    bridge->setKeyMap(map);
    run();
    send(id, {.b4 = Bit::space});
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::space, true)});
    EXPECT_EQ(pads.back(), "pressed 1");

    bridge->setKeyMap(KeyMap::standard()); // keys only: the gamepad goes, the key is released
    run();
    EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::space, false)});
    EXPECT_EQ(pads.back(), "gone");
    // Coming back to a gamepad during a claim starts it at rest again, without waiting for a
    // report.
    map.setMode(OutputMode::gamepad);
    bridge->setKeyMap(map);
    run();
    EXPECT_EQ(pads.back(), "pressed 0");
    host->unplug(id);
    run();
    EXPECT_EQ(pads.back(), "gone");
}
// View and Menu held for half a second, then A: their keys go up in the page, then the shortcut runs;
// A never goes down, nor does anything of the shortcut once it is let go. With shortcuts off the same
// presses are keys.
TEST_F(ReadLoop, AShortcutReleasesItsKeysFirstAndNoneOfItsPressesReachesThePage)
{
    auto observers = recorded();
    // Written into the transcript so that the shortcut's place among the key events can be
    // checked.
    observers.shortcut = [this](StickShortcut shortcut) {
        transcript.push_back("shortcut: " + std::string(shortcutName(shortcut)));
    };
    make(std::move(observers));
    const auto id = startClaimed();
    // Both rounds use the same bridge and claim, so the second also shows that shortcuts can be
    // switched off while running.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "shortcuts on" : "shortcuts off");
        KeyMap map = KeyMap::standard();
        map.setShortcuts(on);
        bridge->setKeyMap(map);
        run();
        take();
        send(id, {.b4 = Bit::escape | Bit::leftBracket});
        EXPECT_EQ(
            take(), (Lines {eventLine(ArcadeKey::escape, true), eventLine(ArcadeKey::leftBracket, true)}));
        // Past the half second for which the two buttons must be held.
        run(600ms);
        send(id, {.b4 = Bit::escape | Bit::leftBracket | Bit::space});
        if (on) {
            EXPECT_EQ(take(),
                (Lines {eventLine(ArcadeKey::escape, false), eventLine(ArcadeKey::leftBracket, false),
                    "shortcut: show or hide the debug panel"}));
            // Let go one at a time: escape is still pressed in this report and must not be sent
            // down again.
            send(id, {.b4 = Bit::escape});
            send(id, {});
            EXPECT_EQ(take(), Lines {});
        } else {
            // The other two keys stay down, so the third button adds a single press.
            EXPECT_EQ(take(), Lines {eventLine(ArcadeKey::space, true)});
            send(id, {});
            EXPECT_EQ(take(),
                (Lines {eventLine(ArcadeKey::escape, false), eventLine(ArcadeKey::space, false),
                    eventLine(ArcadeKey::leftBracket, false)}));
        }
        // With everything let go the same button is an ordinary key again, after the shortcut as
        // well as without it.
        send(id, {.b4 = Bit::space});
        send(id, {});
        EXPECT_EQ(take(), (Lines {eventLine(ArcadeKey::space, true), eventLine(ArcadeKey::space, false)}));
    }
}

} // namespace
} // namespace corvane::testing
