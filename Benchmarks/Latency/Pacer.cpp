/*
 * Makes timed calls on a worker thread and records their count, times and CPU use. start()
 * launches pace(), whose result goes into run_ before done_ is set. join() waits for the thread,
 * then returns that record.
 */
#include "Pacer.h"

#include <glib.h>
#include <sys/prctl.h>
#include <time.h>

namespace kelvora::bench {

namespace {

std::int64_t threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void Pacer::start(double rate, std::uint64_t count, std::function<void(std::uint64_t)> send)
{
    // Assigning to a thread that is still joinable would terminate the process.
    join();
    done_ = false;
    thread_ = std::thread([this, rate, count, send = std::move(send)] {
        run_ = pace(rate, count, send);
        // Set after run_ and before the wake-up, so the woken main loop finds the run finished.
        done_ = true;
        g_main_context_wakeup(nullptr);
    });
}

Pacer::Run Pacer::join()
{
    if (thread_.joinable()) thread_.join();
    return run_;
}

Pacer::Run Pacer::pace(double rate, std::uint64_t count, const std::function<void(std::uint64_t)>& send)
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // wake-ups on time, not 50 us late
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    const std::int64_t cpuStart = threadCpuNs();
    Run run;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(1);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Counted from start, so one late call does not shift the rest: at 1000 a second, call 5
        // is due 5 ms after start.
        const Clock::time_point due = start + period * static_cast<std::int64_t>(i);
        if (Clock::now() < due) {
            const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
            timespec at {static_cast<time_t>(since.count() / 1000000000),
                static_cast<long>(since.count() % 1000000000)};
            // A signal can cut the sleep short; the time is absolute, so repeating the call adds
            // no delay.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) { }
        }
        send(i);
        const Clock::time_point sentAt = Clock::now();
        if (i == 0) run.first = sentAt;
        run.last = sentAt;
        ++run.sent;
    }
    run.cpuNs = threadCpuNs() - cpuStart;
    return run;
}

} // namespace kelvora::bench
