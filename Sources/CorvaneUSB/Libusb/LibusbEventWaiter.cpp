// The queue thread's wait on its own wake-up and libusb's file descriptors, with libusb's timeouts.
#include "LibusbEventWaiter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace corvane {

// Lets one thread sleep on both the queue and libusb. Each wait polls an eventfd together with
// libusb's descriptors, for no longer than the nearer of the queue's deadline and libusb's own
// timeout, then handles libusb's events without blocking. Other threads end a wait by writing to
// the eventfd, and libusb's notifiers only mark the descriptor list stale, for the next wait to
// reload.
thread_local LibusbHost::EventWaiter* LibusbHost::EventWaiter::queueWaiter = nullptr;

LibusbHost::EventWaiter::EventWaiter(libusb_context* context)
    : context_(context)
    , wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    libusb_set_pollfd_notifiers(context_, pollfdChanged, pollfdChanged, this);
}

LibusbHost::EventWaiter::~EventWaiter()
{
    // The notifiers go first, so that libusb can't call back with a pointer to a destroyed waiter.
    libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void LibusbHost::EventWaiter::waitUntil(std::optional<SerialQueue::Clock::time_point> deadline)
{
    queueWaiter = this;
    // The flag is cleared before the list is read, so a change during the refresh sets it again
    // for the next wait.
    if (pollfdsChanged_.exchange(false)) refreshPollfds();

    std::optional<SerialQueue::Clock::duration> wait;
    // A deadline that has just passed would give a negative time, which ppoll rejects; zero makes
    // it a plain check.
    if (deadline) wait = std::max(*deadline - now(), SerialQueue::Clock::duration::zero());
    timeval libusbTimeout {};
    const bool libusbDue = libusb_get_next_timeout(context_, &libusbTimeout) == 1;
    if (libusbDue) {
        const auto due
            = std::chrono::seconds(libusbTimeout.tv_sec) + std::chrono::microseconds(libusbTimeout.tv_usec);
        // With a deadline 2 s away and a libusb timeout in 0.25 s, the wait becomes 0.25 s: tv_sec
        // 0, tv_nsec 250000000.
        if (!wait || due < *wait) wait = std::chrono::duration_cast<SerialQueue::Clock::duration>(due);
    }
    timespec timeout {};
    if (wait) {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
        timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }

    fds_.resize(libusbFds_.size() + 1);
    fds_[0] = pollfd {wakeFd_, POLLIN, 0};
    for (std::size_t i = 0; i < libusbFds_.size(); ++i)
        fds_[i + 1] = pollfd {libusbFds_[i].fd, libusbFds_[i].events, 0};
    const int ready = ppoll(fds_.data(), fds_.size(), wait ? &timeout : nullptr, nullptr);
    if (ready < 0) return; // a signal: the queue asks again

    if (fds_[0].revents & POLLIN) {
        std::uint64_t count;
        // One read resets the eventfd's counter, however many wake-ups it holds; left unread, it
        // would end every later wait at once.
        [[maybe_unused]] const auto ignored = read(wakeFd_, &count, sizeof count);
    }
    bool libusbReady = libusbDue && ready == 0;
    for (std::size_t i = 1; i < fds_.size(); ++i)
        libusbReady = libusbReady || fds_[i].revents != 0;
    if (libusbReady) {
        timeval zero {};
        libusb_handle_events_timeout_completed(context_, &zero, nullptr);
    }
}

void LibusbHost::EventWaiter::wake()
{
    // The queue's own thread needs no wake-up: it looks at the queue before it waits again.
    if (queueWaiter == this) return;
    // The counter keeps this until it is read, so a wake-up sent before ppoll starts still ends
    // that wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = write(wakeFd_, &one, sizeof one);
}

void LIBUSB_CALL LibusbHost::EventWaiter::pollfdChanged(int, short, void* self)
{
    static_cast<LibusbHost::EventWaiter*>(self)->pollfdsChanged_ = true;
}

void LibusbHost::EventWaiter::refreshPollfds()
{
    libusbFds_.clear();
    const libusb_pollfd** list = libusb_get_pollfds(context_);
    // Without a list, only the wake-up descriptor is polled.
    if (!list) return;
    for (const libusb_pollfd** entry = list; *entry; ++entry)
        libusbFds_.push_back(**entry);
    libusb_free_pollfds(list);
}

} // namespace corvane
