// Waiting on the GTK main thread: the main loop turns while the benchmark waits, so the web view, the
// main queue and the page's answers go on. Main thread only.
#pragma once

#include <chrono>
#include <functional>

namespace kelvora::bench {

using Clock = std::chrono::steady_clock;

// Main-loop iterations until the condition holds or the time is up; never a fixed pause.
bool runUntil(const std::function<bool()>& condition, double seconds);
// The main loop turning for that long.
void pause(double seconds);

} // namespace kelvora::bench
