// --record: a USB host that passes everything through to the real one and writes what the stick sends
// (reports, read failures, unplug and plug) to a replay file with the real delays.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <CorvaneUSB/UsbHost.h>

#include "OpenResult.h"
#include "ReplayScript.h"

namespace kelvora {

class StickRecorder {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the file for recording and writes its heading; or the one-line start-up message, "cannot
    // record to FILE: ..." with the reason, when it cannot be written. An existing file is emptied only
    // once it is known to be a regular file that can be written; a pipe or a device is written as it
    // is, never waited on: a pipe nobody reads fails here.
    static OpenResult<StickRecorder> open(const std::string& path);
    ~StickRecorder();
    StickRecorder(const StickRecorder&) = delete;
    StickRecorder& operator=(const StickRecorder&) = delete;

    // The page's first finished load: from here each line's delay is the real time since the line
    // before it, as a replay counts its first delay from there.
    void begin();

    // Wraps a host; the recorder must outlive the returned host.
    std::unique_ptr<corvane::UsbHost> wrap(corvane::UsbHost& host);

    // Any thread. Each line reaches the file with one write before this returns, so a recording cut
    // short, even by SIGKILL, replays up to its last line. The first write that fails stops the
    // recording for good, with one log line; the application goes on without it.
    void record(ReplayCommand command);

private:
    StickRecorder(int fd, bool regular, std::uint64_t size);
    void writeLine(const std::string& line); // with mutex_ held
    void stop(int error); // with mutex_ held

    std::mutex mutex_;
    int fd_; // -1 once the recording has stopped
    const bool regular_; // only a regular file can be cut back to its last whole line
    std::uint64_t whole_; // bytes of whole lines in the file
    bool begun_ = false;
    Clock::time_point last_;
};

} // namespace kelvora
