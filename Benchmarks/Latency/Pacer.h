// Calls `send(i)` at a fixed rate from a thread of its own: the stick's side (reports) or the X
// client's (XTEST presses), so neither waits for the GTK main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "MainLoop.h"

namespace kelvora::bench {

class Pacer {
public:
    struct Run {
        std::uint64_t sent = 0;
        Clock::time_point first;
        Clock::time_point last;
        std::int64_t cpuNs = 0; // the thread's own CPU: the device's share, not the application's
        double achievedRate() const
        {
            const double seconds = std::chrono::duration<double>(last - first).count();
            return seconds > 0 && sent > 1 ? static_cast<double>(sent - 1) / seconds : 0;
        }
    };

    ~Pacer() { join(); }

    // Main thread. `count` calls of `send` on the pacer's thread, `rate` a second; the main loop is
    // woken once the last has been made.
    void start(double rate, std::uint64_t count, std::function<void(std::uint64_t)> send);
    bool done() const { return done_; }
    Run join();

private:
    static Run pace(double rate, std::uint64_t count, const std::function<void(std::uint64_t)>& send);

    std::thread thread_;
    std::atomic<bool> done_ {true};
    Run run_;
};

} // namespace kelvora::bench
