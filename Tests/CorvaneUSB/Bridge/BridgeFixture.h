// A bridge on a scripted host, in virtual time, with every hook and observer written down: what the
// bridge said and did on its queue (the transcript), and what reached the main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <CorvaneCore/GIP.h>
#include <CorvaneUSB/Bridge/StickBridge.h>
#include <CorvaneUSB/Queue/MainQueue.h>
#include <CorvaneUSB/Queue/VirtualClock.h>
#include <CorvaneUSB/Simulated/SimulatedHost.h>
#include <support/ReportBytes.h>

namespace corvane::testing {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

inline std::string eventLine(ArcadeKey key, bool down)
{
    return "emit: " + std::string(key.name()) + (down ? " down" : " up");
}

// An input report: button bits of bytes 4 and 5, triggers and axes as the stick sends them.
struct Report {
    std::uint8_t b4 = 0;
    std::uint8_t b5 = 0;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    std::int16_t leftX = 0;
    std::int16_t leftY = 0;
    std::int16_t rightX = 0;
    std::int16_t rightY = 0;
    std::size_t length = 18;

    // The 18 bytes the stick sends for these fields, cut or padded with zeros to `length`.
    std::vector<std::uint8_t> bytes() const
    {
        const auto full = reportBytes({b4, b5, leftTrigger, rightTrigger, leftX, leftY, rightX, rightY});
        std::vector<std::uint8_t> out(full.begin(), full.end());
        out.resize(length, 0);
        return out;
    }
};

// Byte-4 and byte-5 bits by key.
struct Bit {
    static constexpr std::uint8_t h = 0x01, escape = 0x04, leftBracket = 0x08, space = 0x10, z = 0x20,
                                  x = 0x40, c = 0x80;
    static constexpr std::uint8_t up = 0x01, down = 0x02, left = 0x04, right = 0x08, shift = 0x10, two = 0x20,
                                  rightBracket = 0x80;
};

struct ReportSeen {
    std::int64_t packets = 0;
    std::uint8_t b4 = 0;
    std::uint8_t b5 = 0;
    KeySet keys;
    friend bool operator==(const ReportSeen&, const ReportSeen&) = default;
};

inline const std::string stickLabel = "8BitDo Arcade Stick (2dc8:2004)";
inline const std::string stickUsbLine = "log: usb: 2dc8:2004 class 255 — 8BitDo Arcade Stick";
inline const std::string claimedLine
    = "log: " + stickLabel + " claimed: ep_in 0x81 ep_out 0x01 — delivering keys";
inline const std::string powerOnLine = "log: power-on sent (5 bytes)";

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() { fresh(); }

    ~BridgeTest() override { release(); }

    // The observers that write down statuses and reports; a test adds the ones it looks at itself.
    StickBridge::Observers recorded()
    {
        StickBridge::Observers observers;
        observers.status = [this](const StickStatus& status) { statuses.push_back(status); };
        observers.report = [this](std::int64_t packets, std::uint8_t b4, std::uint8_t b5, KeySet keys) {
            reports.push_back({packets, b4, b5, keys});
        };
        return observers;
    }

    // Makes the bridge with these observers (by default, the recorded ones).
    void make(StickBridge::Observers observers)
    {
        bridge = StickBridge::make([this](const std::string& line) { transcript.push_back("log: " + line); },
            [this] {
                ++gateAsks;
                return gate;
            },
            [this](ArcadeKey key, bool down) {
                transcript.push_back(eventLine(key, down));
                mainPendingAtEmit.push_back(main.pending());
            },
            *host, main, std::move(observers));
    }
    void make() { make(recorded()); }

    void start()
    {
        if (!bridge) make();
        bridge->start();
        run();
    }

    // Runs the bridge's queue through this much virtual time, then the main thread's items. The
    // observers belong to the main thread: nothing may reach them while only the bridge's queue runs.
    void run(std::chrono::milliseconds duration = 0ms)
    {
        runBridgeQueue(duration);
        main.drain();
    }

    // Runs the bridge's queue alone and checks that no observer was called meanwhile.
    void runBridgeQueue(std::chrono::milliseconds duration = 0ms)
    {
        const std::size_t statusesBefore = statuses.size();
        const std::size_t reportsBefore = reports.size();
        clock->runFor(host->queue(), duration);
        EXPECT_EQ(statuses.size(), statusesBefore)
            << "a status reached its observer before the main queue ran";
        EXPECT_EQ(reports.size(), reportsBefore) << "a report reached its observer before the main queue ran";
    }

    // The transcript so far, emptied: each step of a test checks only what that step did.
    Lines take()
    {
        Lines lines;
        lines.swap(transcript);
        return lines;
    }

    std::vector<StickStatus> takeStatuses()
    {
        std::vector<StickStatus> taken;
        taken.swap(statuses);
        return taken;
    }

    // Plugs the usual stick and starts the bridge on it; leaves the transcript empty.
    SimulatedHost::DeviceID startClaimed(SimulatedHost::DeviceProfile profile = SimulatedHost::arcadeStick())
    {
        const SimulatedHost::DeviceID id = host->plug(std::move(profile));
        start();
        take();
        takeStatuses();
        return id;
    }

    void send(SimulatedHost::DeviceID id, const Report& report)
    {
        const std::vector<std::uint8_t> bytes = report.bytes();
        host->sendReport(id, bytes);
        run();
    }

    // Drops the bridge and lets the host finish what that starts.
    void release()
    {
        bridge.reset();
        main.drain(); // status items hold the bridge until they have run
        if (host) run();
    }

    // A new host and no bridge, for the next row of a table.
    void fresh()
    {
        release();
        transcript.clear();
        statuses.clear();
        reports.clear();
        mainPendingAtEmit.clear();
        gate = true;
        gateAsks = 0;
        auto owned = std::make_unique<VirtualClock>();
        clock = owned.get();
        host = std::make_unique<SimulatedHost>(std::move(owned));
        host->setTrace([this](const std::string& line) { transcript.push_back("host: " + line); });
    }

    // Nothing handed out by the host is alive any more.
    void expectNothingHeld()
    {
        const SimulatedHost::Counts counts = host->counts();
        EXPECT_EQ(counts, SimulatedHost::Counts {})
            << "services " << counts.services << ", entries " << counts.interfaceEntries << ", devices "
            << counts.devices << ", open " << counts.openDevices << ", interfaces " << counts.interfaces
            << ", pipes " << counts.pipes << ", transfers " << counts.transfers;
    }

    Lines transcript;
    std::vector<StickStatus> statuses;
    std::vector<ReportSeen> reports;
    std::vector<std::size_t> mainPendingAtEmit;
    bool gate = true;
    int gateAsks = 0;
    ManualMainQueue main;
    VirtualClock* clock = nullptr;
    std::unique_ptr<SimulatedHost> host;
    std::shared_ptr<StickBridge> bridge;
};

} // namespace corvane::testing
