// --replay: plays a replay file into the simulated host's stick, on the host's queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <CorvaneUSB/Simulated/SimulatedHost.h>

#include "ReplayScript.h"

namespace kelvora {

class ReplayDriver : public std::enable_shared_from_this<ReplayDriver> {
public:
    using Clock = corvane::SerialQueue::Clock;
    // How often a report or failure that waits for a read looks for one (after an unplug, say).
    static constexpr std::chrono::milliseconds readPoll {1};

    // Gives the commands one at a time, on the host's queue, and nothing once they are all played.
    using NextCommand = std::function<std::optional<ReplayCommand>()>;

    // `quit` runs on the host's queue when the file says so; it must hop to the main thread itself.
    static std::shared_ptr<ReplayDriver> make(
        corvane::SimulatedHost& host, NextCommand next, std::function<void()> quit);
    // The commands of a script held in memory, in order.
    static NextCommand commandsOf(ReplayScript script);

    // Plugs in the virtual stick, the arcade stick as it is (before the bridge starts).
    void attachStick();
    // Starts the commands (the first delay counts from now). Any thread; later calls do nothing.
    void begin();

    ReplayDriver(corvane::SimulatedHost& host, NextCommand next, std::function<void()> quit);

private:
    void scheduleNext();
    void run();
    void waitForRead();

    corvane::SimulatedHost& host_;
    NextCommand next_;
    ReplayCommand current_; // the command waiting for its delay or for a read
    std::function<void()> quit_;
    corvane::SimulatedHost::DeviceID stick_ = 0;
    bool attached_ = false;
    bool begun_ = false; // touched on the host's queue only, after begin()'s hop
};

} // namespace kelvora
