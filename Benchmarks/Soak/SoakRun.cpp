// The soak: one stick on a simulated host whose queue is driven by hand under a virtual clock, so an
// hour of reports at 1 kHz runs as fast as the bridge goes. Each report slot is 1 ms of virtual time.
#include "SoakRun.h"

#include <array>
#include <chrono>
#include <optional>
#include <random>

#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>

namespace corvane::soak {

namespace {

using Clock = SerialQueue::Clock;
using namespace std::chrono_literals;

// Chances per report slot.
struct Odds {
    // Over 3.6 million slots with a claimed stick this comes to about 180 unplugs.
    static constexpr double unplug = 1.0 / 20000;
    static constexpr double fatal = 1.0 / 20000;
    static constexpr double stall = 1.0 / 100000;
    static constexpr double busy = 1.0 / 50000;
    // Each hit sends a burst of 1 to 20 failures, 10.5 on average, so about 7200 hits in 3.6
    // million slots give some 75,600 failures.
    static constexpr double transient = 1.0 / 500;
    // Drawn separately, and only in slots that send a report.
    static constexpr double malformed = 1.0 / 200;
};

constexpr std::array<UsbStatus, 4> fatalCodes {
    UsbErrorCode::ioError, UsbErrorCode::pipeStalled, UsbErrorCode::noDevice, UsbErrorCode::overrun};

// A player: buttons pressed and let go, triggers pulled, levers swept, now and then a broken report.
class Player {
public:
    // Shares the run's generator, so one seed fixes both the faults and the input. An added or
    // removed draw anywhere shifts everything that follows it.
    explicit Player(std::mt19937_64& random)
        : random_(random)
    {
    }

    // The state carries over between calls and each report holds all of it. A malformed report
    // spoils only the bytes, so changes made during it show up in the next good one.
    std::vector<std::uint8_t> next(bool malformed)
    {
        std::uniform_int_distribution<int> bit(0, 15);
        std::uniform_real_distribution<double> chance(0, 1);
        // Toggles one of 16 bits: the first hit on a bit presses the button, the next one lets it
        // go.
        if (chance(random_) < 0.3) buttons_ ^= static_cast<std::uint16_t>(1u << bit(random_));
        // Lets go of everything at once, so a single report can end several presses.
        if (chance(random_) < 0.05) buttons_ = 0;
        if (chance(random_) < 0.1) leftTrigger_ = chance(random_) < 0.5 ? 0 : 1023;
        // Sixteen levels from 0 to 960, where the left trigger knows only its two ends.
        if (chance(random_) < 0.1) rightTrigger_ = static_cast<std::uint16_t>(bit(random_) * 64);
        std::uniform_int_distribution<int> axis(-32768, 32767);
        for (std::int16_t& value : axes_) {
            if (chance(random_) < 0.05) value = static_cast<std::int16_t>(axis(random_));
        }
        std::vector<std::uint8_t> bytes(64, 0);
        bytes[0] = StickID::inputReportType;
        bytes[4] = static_cast<std::uint8_t>(buttons_ & 0xFF);
        bytes[5] = static_cast<std::uint8_t>(buttons_ >> 8);
        put16(bytes, 6, leftTrigger_);
        put16(bytes, 8, rightTrigger_);
        // The four axes sit at bytes 10, 12, 14 and 16, so byte 17 is the last one used and the
        // rest of the 64 stay zero.
        for (std::size_t i = 0; i < axes_.size(); ++i)
            put16(bytes, 10 + 2 * i, static_cast<std::uint16_t>(axes_[i]));
        if (malformed) {
            // The cut leaves 0 to 15 bytes, so an empty report is possible too; the other branch
            // keeps the full length and changes only the type.
            if (chance(random_) < 0.5)
                bytes.resize(static_cast<std::size_t>(bit(random_))); // shorter than a report
            else
                bytes[0] = 0x03; // another message type
        }
        return bytes;
    }

private:
    static void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value)
    {
        // Low byte first: 1023 is 0x03FF and is stored as FF 03.
        bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    std::mt19937_64& random_;
    std::uint16_t buttons_ = 0;
    std::uint16_t leftTrigger_ = 0;
    std::uint16_t rightTrigger_ = 0;
    std::array<std::int16_t, 4> axes_ {};
};

// What the page would have been told: which keys are down.
struct PageKeys {
    std::array<bool, ArcadeKey::count> down {};
    int held() const
    {
        int count = 0;
        for (bool value : down)
            count += value ? 1 : 0;
        return count;
    }
};

} // namespace

std::string describe(const SimulatedHost::Counts& counts)
{
    return "services " + std::to_string(counts.services) + ", interface entries "
        + std::to_string(counts.interfaceEntries) + ", devices " + std::to_string(counts.devices)
        + ", open devices " + std::to_string(counts.openDevices) + ", interfaces "
        + std::to_string(counts.interfaces) + ", pipes " + std::to_string(counts.pipes) + ", transfers "
        + std::to_string(counts.transfers);
}

std::vector<std::string> SoakResult::problems() const
{
    std::vector<std::string> found;
    if (stuckKeys != 0) found.push_back(std::to_string(stuckKeys) + " key(s) stuck down at the end");
    if (doubleDowns != 0)
        found.push_back(std::to_string(doubleDowns) + " key-down(s) for a key already down");
    if (strayUps != 0) found.push_back(std::to_string(strayUps) + " key-up(s) for a key not down");
    if (heldWithoutSession != 0)
        found.push_back(std::to_string(heldWithoutSession) + " moment(s) with keys down and no claim");
    // Equal totals alone prove little, since a double key-down and a stray key-up cancel out; that
    // is why those two are also counted on their own.
    if (keyDowns != keyUps)
        found.push_back(std::to_string(keyDowns) + " key-downs but " + std::to_string(keyUps) + " key-ups");
    if (!(claimedAtEnd == claimedBaseline))
        found.push_back("claimed at the end: " + describe(claimedAtEnd)
            + "; after the first claim: " + describe(claimedBaseline));
    if (!(idleAtEnd == idleBaseline))
        found.push_back(
            "idle at the end: " + describe(idleAtEnd) + "; before the first plug: " + describe(idleBaseline));
    // The run ends with an unplug, so the last claim needs its teardown as well.
    if (claims != teardowns)
        found.push_back(std::to_string(claims) + " claims but " + std::to_string(teardowns) + " teardowns");
    return found;
}

// Everything runs on the calling thread, and simulated time moves only through clock.runFor. The
// wall clock feeds nothing but wallSeconds, so it has no say in what happens.
SoakResult SoakRun::run(const SoakOptions& options)
{
    SoakResult result;
    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const auto wallStart = std::chrono::steady_clock::now();

    auto owned = std::make_unique<VirtualClock>();
    // The host takes ownership of the clock, so this reference is kept for driving it and holds
    // only while the host lives.
    VirtualClock& clock = *owned;
    SimulatedHost host(std::move(owned));
    ManualMainQueue observerQueue;
    PageKeys page;
    result.idleBaseline = host.counts();

    StickBridge::Observers observers;
    observers.status = [](const StickStatus&) {};
    observers.report
        = [&result](std::int64_t, std::uint8_t, std::uint8_t, KeySet) { ++result.reportsObserved; };
    auto bridge = StickBridge::make(
        [&result](const std::string& message) {
            // Claims and teardowns are counted from the bridge's log text, so rewording those
            // lines there breaks the counts here.
            if (message.find(" claimed: ") != std::string::npos) ++result.claims;
            if (message.starts_with("stick released: ")) ++result.teardowns;
        },
        [] { return true; },
        [&result, &page](ArcadeKey key, bool down) {
            // The old state is compared before it is overwritten: a second down without an up
            // between counts as a double, and an up on a released key as a stray.
            bool& state = page.down[key.orderIndex()];
            if (down) {
                ++result.keyDowns;
                if (state) ++result.doubleDowns;
            } else {
                ++result.keyUps;
                if (!state) ++result.strayUps;
            }
            state = down;
        },
        host, observerQueue, std::move(observers));

    const SimulatedHost::DeviceProfile profile = SimulatedHost::arcadeStick();
    SimulatedHost::DeviceID stick = host.plug(profile);
    const Clock::time_point virtualStart = clock.now();
    bridge->start();

    // One report slot: 1 ms of virtual time, everything due in it run, the main queue drained now and then.
    std::uint64_t slots = 0;
    auto tick = [&] {
        clock.runFor(host.queue(), 1ms);
        // Observer work piles up for 512 slots, about half a virtual second, before it is drained.
        if (++slots % 512 == 0) observerQueue.drain();
    };
    // An outstanding read stands for a claim. The lambda captures stick by reference, so it
    // follows the new ID after each re-plug.
    auto claimed = [&] { return host.pendingReads(stick) > 0; };
    auto waitForClaim = [&] {
        // Gives up after 60000 slots, one virtual minute, and returns without telling the caller.
        for (int i = 0; i < 60000 && !claimed(); ++i)
            tick();
    };

    waitForClaim();
    result.claimedBaseline = host.counts();

    Player player(random);
    // Plain time points with a sentinel: GCC's sanitizer builds misread optional time points as unset.
    constexpr Clock::time_point never = Clock::time_point::max();
    Clock::time_point replugAt = never;
    Clock::time_point freeAt = never; // when the other program lets go of the stick
    // Counts reports sent, not slots, so time spent unplugged or unclaimed lengthens the run. The
    // tick comes first so that every continue below still moves the clock on; otherwise replugAt
    // and freeAt would never fall due.
    while (result.reportsSent < options.reports) {
        tick();
        const Clock::time_point now = clock.now();
        if (freeAt != never && now >= freeAt) {
            host.setOpenError(stick, std::nullopt);
            freeAt = never;
        }
        if (replugAt != never) {
            if (now >= replugAt) {
                stick = host.plug(profile);
                replugAt = never;
            }
            continue;
        }
        if (!claimed()) {
            // The tick above has already run the work due in this slot, so a key still down here
            // was not let go along with the claim. Each such slot counts once.
            if (page.held() != 0) ++result.heldWithoutSession;
            continue;
        }
        // One roll picks at most one fault, by adding up the odds: unplug below 0.00005, fatal
        // below 0.0001, busy below 0.00012, stall below 0.00013, transient below 0.00213. The
        // remaining 99.787 % send a report.
        const double roll = chance(random);
        double edge = Odds::unplug;
        if (roll < edge) {
            host.unplug(stick);
            ++result.unplugs;
            replugAt = now + std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 3000)(random));
            continue;
        }
        if (roll < (edge += Odds::fatal)) {
            host.sendReadFailure(stick, fatalCodes[random() % fatalCodes.size()]);
            ++result.fatalFailures;
            continue;
        }
        if (roll < (edge += Odds::busy)) {
            // Another program takes the stick while the claim breaks; the rescans find it busy.
            host.setOpenError(stick, UsbError {UsbErrorCode::exclusiveAccess, "held by another program"});
            host.sendReadFailure(stick, UsbErrorCode::ioError);
            freeAt = now + std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 12000)(random));
            ++result.busySpells;
            // A busy spell also breaks the claim with a fatal code, so it counts in both figures.
            ++result.fatalFailures;
            continue;
        }
        if (roll < (edge += Odds::stall)) {
            // The <= sends one failure more than the limit: a limit of 10 would give 11.
            for (std::int64_t i = 0; i <= StickBridge::transientLimit; ++i)
                host.sendReadFailure(stick, UsbErrorCode::notResponding);
            result.transientFailures += StickBridge::transientLimit + 1;
            ++result.stalls;
            continue;
        }
        if (roll < (edge += Odds::transient)) {
            const int burst = std::uniform_int_distribution<int>(1, 20)(random);
            for (int i = 0; i < burst; ++i)
                host.sendReadFailure(
                    stick, random() % 2 ? UsbErrorCode::notResponding : UsbErrorCode::aborted);
            result.transientFailures += static_cast<std::uint64_t>(burst);
            continue;
        }
        const bool malformed = chance(random) < Odds::malformed;
        host.sendReport(stick, player.next(malformed));
        ++result.reportsSent;
        if (malformed) ++result.malformedReports;
    }

    // The end: claimed once more, then the stick goes away for good.
    if (replugAt != never) stick = host.plug(profile);
    if (freeAt != never) host.setOpenError(stick, std::nullopt);
    waitForClaim();
    for (int i = 0; i < 10; ++i)
        tick(); // reports still queued in the host are read
    result.claimedAtEnd = host.counts();
    host.unplug(stick);
    for (int i = 0; i < 3000; ++i)
        tick(); // the teardown, and the rescan 2 s later that finds nothing
    observerQueue.drain();
    // Read after the teardown has had its time, so a key still down here never got its key-up.
    result.stuckKeys = page.held();
    // Taken while the bridge still exists, so the counts show what it released on its own and not
    // what its destruction cleans up.
    result.idleAtEnd = host.counts();
    result.virtualSeconds = std::chrono::duration<double>(clock.now() - virtualStart).count();

    bridge.reset();
    // Gives work still queued after the bridge is gone a chance to run while the host, the page
    // and the result it may refer to are alive.
    clock.runFor(host.queue(), 1ms);
    observerQueue.drain();
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return result;
}

} // namespace corvane::soak
