// How the queue's thread waits: for its next item and for libusb's file descriptors at once, handling
// libusb's events when they are ready. The callbacks that run meanwhile only post to the queue.
// Private to the libusb side.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <libusb.h>
#include <poll.h>

#include "LibusbHost.h"

namespace corvane {

class LibusbHost::EventWaiter final : public SerialQueue::Waiter {
public:
    explicit EventWaiter(libusb_context* context);
    ~EventWaiter() override;

    SerialQueue::Clock::time_point now() override { return SerialQueue::Clock::now(); }
    void waitUntil(std::optional<SerialQueue::Clock::time_point> deadline) override;
    void wake() override;

private:
    static void LIBUSB_CALL pollfdChanged(int, short, void* self);
    static void LIBUSB_CALL pollfdChanged(int fd, void* self) { pollfdChanged(fd, 0, self); }
    void refreshPollfds();

    static thread_local EventWaiter* queueWaiter;

    libusb_context* context_;
    int wakeFd_;
    std::atomic<bool> pollfdsChanged_ {true};
    std::vector<libusb_pollfd> libusbFds_;
    std::vector<pollfd> fds_;
};

} // namespace corvane
