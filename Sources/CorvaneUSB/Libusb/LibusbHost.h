// The USB host that users run: the host interface on libusb-1.0, with hotplug arrivals and departures,
// exclusive claims of interface 0 and asynchronous interrupt and bulk transfers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <libusb.h>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {

class LibusbHost final : public UsbHost {
public:
    // Where libusb's events are handled. Either way every arrival, interest message and completion
    // runs on the host's queue, and libusb's callbacks themselves only post to it (libusb_close must
    // not run inside a transfer callback).
    enum class EventHandling {
        // The queue's thread waits on libusb's file descriptors and its own wake-up together and
        // handles libusb's events between work items: no second thread and no hand-over.
        queueThread,
        // A thread of the host's own blocks in libusb_handle_events and posts to the queue.
        eventThread,
    };
    static constexpr EventHandling defaultEventHandling = EventHandling::queueThread;

    // Initialises libusb and starts the queue's thread. A failed libusb_init shows up as the error of
    // startNotifications and attachedDevices.
    explicit LibusbHost(EventHandling handling = defaultEventHandling);
    // Stops the queue, then closes every device still open and leaves libusb.
    ~LibusbHost() override;
    LibusbHost(const LibusbHost&) = delete;
    LibusbHost& operator=(const LibusbHost&) = delete;

    SerialQueue& queue() override { return *queue_; }
    UsbResult<void> startNotifications() override;
    UsbResult<ServiceList> addArrivalNotification(std::function<void(ServiceList)> arrivals) override;
    UsbResult<ServiceList> attachedDevices() override;

    EventHandling eventHandling() const { return handling_; }

    struct Core; // shared with the services, devices and transfers the host hands out

private:
    class EventWaiter;
    static int hotplugCallback(
        libusb_context* context, libusb_device* device, libusb_hotplug_event event, void* self);
    void deliverArrival(libusb_device* device);
    void deliverDeparture(libusb_device* device);

    EventHandling handling_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<SerialQueue> queue_;
    std::thread eventThread_;
    std::atomic<int> stopEvents_ {0};

    // Touched on the queue only.
    std::function<void(ServiceList)> arrivals_;
    ServiceList* enumerated_ = nullptr; // set while the hotplug registration lists attached devices
    std::set<libusb_device*> announced_; // arrivals delivered and not departed, so none comes twice
    bool notificationsStarted_ = false;
    int hotplugHandle_ = 0;
    bool hotplugRegistered_ = false;
};

} // namespace corvane
