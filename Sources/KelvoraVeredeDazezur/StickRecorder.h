// --record: a USB host that passes everything through to the real one and writes what the stick sends
// (reports, read failures, unplug and plug) to a replay file with the real delays.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CorvaneUSB/UsbHost.h>

#include "ReplayScript.h"

namespace kelvora {

class StickRecorder {
public:
    using Clock = std::chrono::steady_clock;

    // Opens (truncates) the file; nullptr and a message when it cannot be written.
    static std::unique_ptr<StickRecorder> open(const std::string& path, std::string& problem);
    ~StickRecorder();

    // The first delay counts from here (the page's first finished load, as a replay starts there).
    // What the stick sent before is written with delay 0, so the bridge's state replays exactly.
    void begin();

    // Wraps a host; the recorder must outlive the returned host.
    std::unique_ptr<corvane::UsbHost> wrap(corvane::UsbHost& host);

    void record(ReplayCommand command); // any thread

private:
    explicit StickRecorder(std::FILE* file)
        : file_(file)
    {
    }
    void write(ReplayCommand command, Clock::time_point at);

    std::mutex mutex_;
    std::FILE* file_;
    bool begun_ = false;
    Clock::time_point last_;
    std::vector<ReplayCommand> early_;
};

} // namespace kelvora
