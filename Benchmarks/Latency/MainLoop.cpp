/*
 * Waits by turning GLib's default main context until a condition holds or a deadline passes.
 */
#include "MainLoop.h"

#include <glib.h>

namespace kelvora::bench {

bool runUntil(const std::function<bool()>& condition, double seconds)
{
    const Clock::time_point deadline
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Wakes the blocking iteration every 20 ms; without it a quiet loop would recheck neither the
    // condition nor the deadline.
    const guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = condition()) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return held;
}

void pause(double seconds)
{
    runUntil([] { return false; }, seconds);
}

} // namespace kelvora::bench
