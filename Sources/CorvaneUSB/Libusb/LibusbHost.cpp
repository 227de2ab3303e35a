// The libusb host: libusb's context and event handling, the device list and hotplug arrivals and
// departures. The services, devices and transfers it hands out have files of their own.
#include "LibusbHost.h"

#include <chrono>
#include <vector>

#include "LibusbCore.h"
#include "LibusbDeviceState.h"
#include "LibusbEventWaiter.h"
#include "LibusbHostCodes.h"
#include "LibusbService.h"

namespace corvane {

LibusbHost::LibusbHost(EventHandling handling)
    : handling_(handling)
    , core_(std::make_shared<Core>())
{
    core_->initError = libusb_init(&core_->context);
    if (core_->initError != LIBUSB_SUCCESS) core_->context = nullptr;

    if (core_->context && handling_ == EventHandling::queueThread)
        queue_ = std::make_unique<SerialQueue>(std::make_unique<EventWaiter>(core_->context));
    else
        queue_ = std::make_unique<SerialQueue>();
    {
        std::lock_guard lock(core_->mutex);
        core_->queue = queue_.get();
    }
    if (core_->context && handling_ == EventHandling::eventThread) {
        eventThread_ = std::thread([this] {
            int* stop = reinterpret_cast<int*>(&stopEvents_);
            while (!stopEvents_.load())
                libusb_handle_events_completed(core_->context, stop);
        });
    }
    queue_->start();
}

LibusbHost::~LibusbHost()
{
    queue_->stop();
    {
        std::lock_guard lock(core_->mutex);
        core_->queue = nullptr;
    }
    if (eventThread_.joinable()) {
        stopEvents_ = 1;
        libusb_interrupt_event_handler(core_->context);
        eventThread_.join();
    }
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(core_->context, hotplugHandle_);

    // Cancel what is still in flight and let libusb hand it back (no other thread handles events now),
    // so that every device closes cleanly and its kernel driver gets it back.
    auto open = std::move(core_->open);
    for (auto& device : open)
        device->cancelAll();
    const auto deadline = std::chrono::steady_clock::now() + Core::cancelGrace;
    auto unfinished = [&] {
        for (auto& device : open)
            for (auto& [key, transfer] : device->inFlight)
                if (!transfer->finished) return true;
        return false;
    };
    while (unfinished() && std::chrono::steady_clock::now() < deadline) {
        timeval slice {0, 10000};
        libusb_handle_events_timeout_completed(core_->context, &slice, nullptr);
    }
    // Every completion runs once, as promised: what was still pending completes as aborted. It may
    // release its owner, which may still post to the queue, so this happens while the queue is there.
    std::vector<TransferCompletion> pending;
    for (auto& device : open) {
        for (auto& [key, transfer] : device->inFlight)
            pending.push_back(std::move(transfer->completion));
        for (auto& completion : device->held)
            pending.push_back(std::move(completion));
        device->held.clear();
        device->forceClose();
    }
    for (auto& completion : pending)
        if (completion) completion(UsbErrorCode::aborted, 0);
    pending.clear();
    open.clear();
    // Items not run hold services and device references: drop them while libusb is still there.
    queue_.reset();
    for (libusb_device* device : announced_)
        libusb_unref_device(device);
    announced_.clear();
}

UsbResult<void> LibusbHost::startNotifications()
{
    if (!core_->context) return LibusbCodes::error(core_->initError, "cannot start libusb");
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return UsbError {UsbErrorCode::unsupported, "this system's libusb has no hotplug notifications"};
    notificationsStarted_ = true;
    return {};
}

UsbResult<ServiceList> LibusbHost::addArrivalNotification(std::function<void(ServiceList)> arrivals)
{
    if (!core_->context) return LibusbCodes::error(core_->initError, "cannot start libusb");
    if (!notificationsStarted_)
        return UsbError {UsbErrorCode::notPermitted, "the device notifications have not been started"};
    if (hotplugRegistered_) return UsbError {UsbErrorCode::busy, "device arrivals are registered already"};
    arrivals_ = std::move(arrivals);
    // Registration with ENUMERATE calls back at once, on this thread, for every device attached now.
    ServiceList attached;
    enumerated_ = &attached;
    const int result = libusb_hotplug_register_callback(core_->context,
        LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplugCallback, this,
        &hotplugHandle_);
    enumerated_ = nullptr;
    if (result != LIBUSB_SUCCESS) {
        arrivals_ = nullptr;
        return LibusbCodes::error(result, "cannot register for device arrivals");
    }
    hotplugRegistered_ = true;
    return attached;
}

UsbResult<ServiceList> LibusbHost::attachedDevices()
{
    if (!core_->context) return LibusbCodes::error(core_->initError, "cannot start libusb");
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(core_->context, &list);
    if (count < 0) return LibusbCodes::error(static_cast<int>(count), "cannot list the USB devices");
    ServiceList services;
    for (ssize_t i = 0; i < count; ++i)
        services.push_back(std::make_shared<LibusbService>(core_, list[i]));
    libusb_free_device_list(list, 1);
    return services;
}

int LIBUSB_CALL LibusbHost::hotplugCallback(
    libusb_context*, libusb_device* device, libusb_hotplug_event event, void* context)
{
    auto* self = static_cast<LibusbHost*>(context);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        if (self->enumerated_ && self->queue_->isCurrent()) {
            if (self->announced_.insert(libusb_ref_device(device)).second)
                self->enumerated_->push_back(std::make_shared<LibusbService>(self->core_, device));
            else
                libusb_unref_device(device);
            return 0;
        }
        self->core_->post([self, device = Core::retain(device)] { self->deliverArrival(device.get()); });
    } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        self->core_->post([self, device = Core::retain(device)] { self->deliverDeparture(device.get()); });
    }
    return 0;
}

void LibusbHost::deliverArrival(libusb_device* device)
{
    if (announced_.contains(device)) return; // already listed by the registration
    announced_.insert(libusb_ref_device(device));
    if (arrivals_) arrivals_(ServiceList {std::make_shared<LibusbService>(core_, device)});
}

void LibusbHost::deliverDeparture(libusb_device* device)
{
    if (announced_.erase(device) > 0) libusb_unref_device(device);
    // Copied first: an interest handler may destroy the device and so change the list.
    auto open = core_->open;
    for (auto& state : open) {
        if (state->device.get() == device && !state->closed) state->deliverTerminated();
    }
}

} // namespace corvane
