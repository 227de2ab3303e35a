// The libusb host: services from libusb devices, exclusive opens, transfers, hotplug and event handling.
#include "LibusbHost.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "LibusbHostCodes.h"

namespace corvane {

namespace {

constexpr int claimedInterface = 0;
// How long destroy waits for cancelled transfers to come back before it closes the device regardless.
constexpr auto cancelGrace = std::chrono::seconds(1);

struct DeviceUnref {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
// One reference on a libusb device, given back when the last holder drops it.
using DeviceRef = std::shared_ptr<libusb_device>;

DeviceRef retain(libusb_device* device) { return DeviceRef(libusb_ref_device(device), DeviceUnref {}); }

struct ConfigUnref {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using ConfigRef = std::unique_ptr<libusb_config_descriptor, ConfigUnref>;

ConfigRef activeConfig(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return nullptr;
    return ConfigRef(config);
}

// Alternate setting 0 of the interface with this number in the active configuration, if there is one.
const libusb_interface_descriptor* findInterface(const libusb_config_descriptor* config, int number)
{
    if (!config) return nullptr;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int alt = 0; alt < interface.num_altsetting; ++alt) {
            const libusb_interface_descriptor& setting = interface.altsetting[alt];
            if (setting.bInterfaceNumber == number && setting.bAlternateSetting == 0) return &setting;
        }
    }
    return nullptr;
}

// The device's name in sysfs: "1-4.2" for bus 1, ports 4 then 2; "usb1" for the root hub of bus 1.
std::string sysfsName(libusb_device* device)
{
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    const int bus = libusb_get_bus_number(device);
    if (depth <= 0) return "usb" + std::to_string(bus);
    std::string name = std::to_string(bus) + "-";
    for (int i = 0; i < depth; ++i) {
        if (i > 0) name += '.';
        name += std::to_string(ports[i]);
    }
    return name;
}

// The product string the kernel read from the device at enumeration, readable by every user, so the
// device need not be opened for it.
std::optional<std::string> sysfsProduct(libusb_device* device)
{
    std::ifstream file("/sys/bus/usb/devices/" + sysfsName(device) + "/product");
    std::string name;
    if (!file || !std::getline(file, name)) return std::nullopt;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

} // namespace

// What the host shares with everything it hands out. It owns the libusb context, so libusb is left
// only when the last service, device and transfer is gone.
struct LibusbHost::Core {
    struct DeviceState;

    libusb_context* context = nullptr;
    int initError = LIBUSB_SUCCESS;

    ~Core()
    {
        if (context) libusb_exit(context);
    }

    // Any thread. Dropped once the host is going away.
    void post(SerialQueue::Work work)
    {
        std::lock_guard lock(mutex);
        if (queue) queue->post(std::move(work));
    }
    void postAfter(SerialQueue::Clock::duration delay, SerialQueue::Work work)
    {
        std::lock_guard lock(mutex);
        if (queue) queue->postAfter(delay, std::move(work));
    }

    std::mutex mutex;
    SerialQueue* queue = nullptr;

    // Devices opened and not closed yet; each stays alive here until it is closed. Queue only.
    std::vector<std::shared_ptr<DeviceState>> open;
};

namespace {

using Core = LibusbHost::Core;

struct Transfer {
    libusb_transfer* raw = nullptr;
    TransferCompletion completion;
    std::shared_ptr<Core> core;
    std::weak_ptr<Core::DeviceState> device;
    std::atomic<bool> finished {false}; // libusb has called back
};

} // namespace

// One opened device: its handle, its interest handler and its transfers. Queue only.
struct Core::DeviceState : std::enable_shared_from_this<Core::DeviceState> {
    std::shared_ptr<Core> core;
    DeviceRef device;
    libusb_device_handle* handle = nullptr;
    InterestHandler interest;
    bool claimed = false;
    bool terminated = false; // the terminated message went out
    bool releaseWanted = false;
    bool closeWanted = false;
    bool closed = false;
    std::map<Transfer*, std::unique_ptr<Transfer>> inFlight;
    std::vector<TransferCompletion> held; // failed because the device vanished; answered at destroy

    ~DeviceState() { forceClose(); }

    void deliverTerminated()
    {
        if (terminated || closeWanted) return;
        terminated = true;
        if (interest) interest(serviceIsTerminated);
    }

    // The device vanished under a transfer: hold it back until destroy, as a host whose device
    // went away does, and say once that the device is gone.
    void hold(TransferCompletion completion)
    {
        if (closeWanted) {
            core->post([completion = std::move(completion)] { completion(IOReturnCode::aborted, 0); });
            return;
        }
        held.push_back(std::move(completion));
        deliverTerminated();
    }

    void cancelAll()
    {
        for (auto& [key, transfer] : inFlight) {
            // One that libusb has handed back already only waits for its turn on the queue.
            if (!transfer->finished) libusb_cancel_transfer(transfer->raw);
        }
    }

    void answerHeld()
    {
        for (auto& completion : held)
            core->post([completion = std::move(completion)] { completion(IOReturnCode::aborted, 0); });
        held.clear();
    }

    void destroyInterface()
    {
        if (closed) return;
        releaseWanted = true;
        answerHeld();
        cancelAll();
        finishIfIdle();
    }

    void destroy()
    {
        if (closeWanted) return;
        closeWanted = true;
        releaseWanted = true;
        answerHeld();
        cancelAll();
        if (!inFlight.empty()) {
            core->postAfter(cancelGrace, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->finishNow();
            });
        }
        finishIfIdle();
    }

    // Releases and closes once no transfer is in flight, from the queue, never inside a callback.
    void finishIfIdle()
    {
        if (!inFlight.empty() || closed) return;
        if (releaseWanted && claimed) {
            libusb_release_interface(handle, claimedInterface); // gives the kernel's driver the stick back
            claimed = false;
        }
        if (closeWanted) {
            auto self = shared_from_this();
            libusb_close(handle);
            handle = nullptr;
            closed = true;
            std::erase(core->open, self);
        }
    }

    // Cancellations that never came back: close anyway and answer those transfers here.
    void finishNow()
    {
        if (closed) return;
        auto self = shared_from_this();
        std::vector<TransferCompletion> stranded;
        for (auto& [key, transfer] : inFlight)
            stranded.push_back(std::move(transfer->completion));
        forceClose();
        std::erase(core->open, self);
        for (auto& completion : stranded)
            completion(IOReturnCode::aborted, 0);
    }

    // Closes at once. libusb forgets the transfers still in flight at libusb_close, so they are freed
    // here without their callbacks.
    void forceClose()
    {
        if (closed || !handle) return;
        if (claimed) libusb_release_interface(handle, claimedInterface);
        claimed = false;
        libusb_close(handle);
        handle = nullptr;
        closed = true;
        for (auto& [key, transfer] : inFlight)
            libusb_free_transfer(transfer->raw);
        inFlight.clear();
    }

    void transferFinished(Transfer* key, libusb_transfer_status status, int length)
    {
        auto self = shared_from_this();
        auto found = inFlight.find(key);
        if (found == inFlight.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        inFlight.erase(found);
        const std::uint8_t endpoint = transfer->raw->endpoint;
        libusb_free_transfer(transfer->raw);
        TransferCompletion completion = std::move(transfer->completion);
        const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;

        if (status == LIBUSB_TRANSFER_NO_DEVICE) {
            hold(std::move(completion));
        } else {
            // A halted endpoint stays halted on the device across claims; clear it, as the kernel's
            // drivers do, so that the next claim can read again.
            if (status == LIBUSB_TRANSFER_STALL && !closeWanted) libusb_clear_halt(handle, endpoint);
            completion(LibusbCodes::forTransferStatus(status), count);
        }
        finishIfIdle();
    }

    static void LIBUSB_CALL transferCallback(libusb_transfer* raw)
    {
        // Runs inside libusb's event handling: only hand over to the queue.
        auto* transfer = static_cast<Transfer*>(raw->user_data);
        transfer->finished = true;
        transfer->core->post(
            [device = transfer->device, transfer, status = raw->status, length = raw->actual_length] {
                if (auto self = device.lock()) self->transferFinished(transfer, status, length);
            });
    }

    std::optional<UsbError> submit(std::uint8_t endpoint, std::uint8_t type, std::span<std::uint8_t> buffer,
        TransferCompletion completion)
    {
        if (closeWanted || closed) return UsbError {IOReturnCode::aborted, "the device has been closed"};
        if (terminated) {
            hold(std::move(completion));
            return std::nullopt;
        }
        libusb_transfer* raw = libusb_alloc_transfer(0);
        if (!raw) return LibusbCodes::error(LIBUSB_ERROR_NO_MEM, "cannot make a transfer");
        auto transfer = std::make_unique<Transfer>();
        transfer->raw = raw;
        transfer->completion = std::move(completion);
        transfer->core = core;
        transfer->device = weak_from_this();
        if (type == LIBUSB_TRANSFER_TYPE_BULK)
            libusb_fill_bulk_transfer(raw, handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                transferCallback, transfer.get(), 0);
        else
            libusb_fill_interrupt_transfer(raw, handle, endpoint, buffer.data(),
                static_cast<int>(buffer.size()), transferCallback, transfer.get(), 0);
        const int result = libusb_submit_transfer(raw);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            // Gone between two transfers: the same as a transfer that failed for it.
            libusb_free_transfer(raw);
            hold(std::move(transfer->completion));
            return std::nullopt;
        }
        if (result != LIBUSB_SUCCESS) {
            libusb_free_transfer(raw);
            char what[48];
            std::snprintf(what, sizeof what, "cannot queue a transfer on endpoint 0x%02x", endpoint);
            return LibusbCodes::error(result, what);
        }
        Transfer* key = transfer.get();
        inFlight.emplace(key, std::move(transfer));
        return std::nullopt;
    }
};

namespace {

using DeviceState = Core::DeviceState;

class LibusbPipe final : public UsbPipe {
public:
    LibusbPipe(std::shared_ptr<DeviceState> device, EndpointDescriptor endpoint)
        : device_(std::move(device))
        , endpoint_(endpoint)
    {
    }
    std::uint8_t address() const override { return endpoint_.address; }
    std::optional<UsbError> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override
    {
        return device_->submit(endpoint_.address, endpoint_.attributes & LIBUSB_TRANSFER_TYPE_MASK, buffer,
            std::move(completion));
    }

private:
    std::shared_ptr<DeviceState> device_;
    EndpointDescriptor endpoint_;
};

class LibusbInterface final : public UsbInterface {
public:
    LibusbInterface(std::shared_ptr<DeviceState> device, std::vector<EndpointDescriptor> endpoints)
        : device_(std::move(device))
        , endpoints_(std::move(endpoints))
    {
    }
    std::vector<EndpointDescriptor> endpoints() const override { return endpoints_; }
    UsbResult<std::unique_ptr<UsbPipe>> copyPipe(std::uint8_t address) override
    {
        for (const auto& endpoint : endpoints_) {
            if (endpoint.address != address) continue;
            const int type = endpoint.attributes & LIBUSB_TRANSFER_TYPE_MASK;
            if (type != LIBUSB_TRANSFER_TYPE_INTERRUPT && type != LIBUSB_TRANSFER_TYPE_BULK)
                return UsbError {
                    IOReturnCode::unsupported, "only interrupt and bulk endpoints are supported"};
            return std::unique_ptr<UsbPipe>(std::make_unique<LibusbPipe>(device_, endpoint));
        }
        char text[40];
        std::snprintf(text, sizeof text, "interface 0 has no endpoint 0x%02x", address);
        return UsbError {IOReturnCode::notFound, text};
    }
    void destroy() override { device_->destroyInterface(); }

private:
    std::shared_ptr<DeviceState> device_;
    std::vector<EndpointDescriptor> endpoints_;
};

class LibusbInterfaceEntry final : public UsbInterfaceEntry {
public:
    explicit LibusbInterfaceEntry(int number)
        : number(number)
    {
    }
    const int number;
};

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(std::shared_ptr<DeviceState> device)
        : device_(std::move(device))
    {
    }
    ~LibusbDevice() override { device_->destroy(); }

    std::optional<UsbError> configure(int configurationValue, bool) override
    {
        if (device_->closeWanted) return UsbError {IOReturnCode::aborted, "the device has been closed"};
        if (device_->claimed) {
            libusb_release_interface(device_->handle, claimedInterface);
            device_->claimed = false;
        }
        const int result = libusb_set_configuration(device_->handle, configurationValue);
        if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result, "cannot set the configuration");
        return claim();
    }

    UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry) override
    {
        auto* libusbEntry = dynamic_cast<LibusbInterfaceEntry*>(entry.get());
        if (!libusbEntry || libusbEntry->number != claimedInterface)
            return UsbError {IOReturnCode::badArgument, "only interface 0 can be opened"};
        if (device_->closeWanted) return UsbError {IOReturnCode::aborted, "the device has been closed"};
        if (auto failure = claim()) return *failure;
        ConfigRef config = activeConfig(device_->device.get());
        const libusb_interface_descriptor* setting = findInterface(config.get(), claimedInterface);
        if (!setting)
            return UsbError {IOReturnCode::notFound, "interface 0 is not in the active configuration"};
        std::vector<EndpointDescriptor> endpoints;
        for (int i = 0; i < setting->bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = setting->endpoint[i];
            endpoints.push_back(EndpointDescriptor {endpoint.bEndpointAddress, endpoint.bmAttributes,
                endpoint.wMaxPacketSize, endpoint.bInterval});
        }
        return std::unique_ptr<UsbInterface>(
            std::make_unique<LibusbInterface>(device_, std::move(endpoints)));
    }

    void destroy() override { device_->destroy(); }

    // Claims interface 0 when the active configuration has it and it is not claimed yet.
    std::optional<UsbError> claim()
    {
        if (device_->claimed) return std::nullopt;
        ConfigRef config = activeConfig(device_->device.get());
        if (!findInterface(config.get(), claimedInterface)) return std::nullopt; // configured later
        const int result = libusb_claim_interface(device_->handle, claimedInterface);
        if (result == LIBUSB_ERROR_BUSY)
            return UsbError {IOReturnCode::exclusiveAccess,
                std::string("interface 0 is held by another program: ") + libusb_strerror(result)};
        if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result, "cannot claim interface 0");
        device_->claimed = true;
        return std::nullopt;
    }

private:
    std::shared_ptr<DeviceState> device_;
};

class LibusbService final : public UsbService {
public:
    LibusbService(std::shared_ptr<Core> core, libusb_device* device)
        : core_(std::move(core))
        , device_(retain(device))
    {
        if (libusb_get_device_descriptor(device, &descriptor_) == LIBUSB_SUCCESS) described_ = true;
        productName_ = sysfsProduct(device);
    }

    std::optional<std::int64_t> vendorID() const override
    {
        return described_ ? std::optional<std::int64_t>(descriptor_.idVendor) : std::nullopt;
    }
    std::optional<std::int64_t> productID() const override
    {
        return described_ ? std::optional<std::int64_t>(descriptor_.idProduct) : std::nullopt;
    }
    std::optional<std::int64_t> deviceClass() const override
    {
        return described_ ? std::optional<std::int64_t>(descriptor_.bDeviceClass) : std::nullopt;
    }
    std::optional<std::string> productName() const override { return productName_; }

    std::shared_ptr<UsbInterfaceEntry> childInterface(int number) override
    {
        ConfigRef config = activeConfig(device_.get());
        if (!findInterface(config.get(), number)) return nullptr;
        return std::make_shared<LibusbInterfaceEntry>(number);
    }

    UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) override
    {
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(device_.get(), &handle);
        if (result == LIBUSB_ERROR_ACCESS) return LibusbCodes::accessDenied();
        if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result, "cannot open the device");
        // The kernel's gamepad driver lets go of interface 0 while it is claimed and gets it back after.
        libusb_set_auto_detach_kernel_driver(handle, 1);

        auto state = std::make_shared<DeviceState>();
        state->core = core_;
        state->device = device_;
        state->handle = handle;
        state->interest = std::move(interest);
        auto device = std::make_unique<LibusbDevice>(state);
        if (auto failure = device->claim()) {
            state->interest = nullptr;
            state->forceClose();
            return *failure;
        }
        core_->open.push_back(state);
        return std::unique_ptr<UsbDevice>(std::move(device));
    }

    libusb_device* device() const { return device_.get(); }

private:
    std::shared_ptr<Core> core_;
    DeviceRef device_;
    libusb_device_descriptor descriptor_ {};
    bool described_ = false;
    std::optional<std::string> productName_;
};

} // namespace

// The queue's thread waits here for its next item and for libusb's file descriptors at once, and
// handles libusb's events when they are ready; the callbacks that run meanwhile post to the queue.
class LibusbHost::EventWaiter final : public SerialQueue::Waiter {
public:
    explicit EventWaiter(libusb_context* context)
        : context_(context)
        , wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        libusb_set_pollfd_notifiers(context_, pollfdChanged, pollfdChanged, this);
    }
    ~EventWaiter() override
    {
        libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    SerialQueue::Clock::time_point now() override { return SerialQueue::Clock::now(); }

    void waitUntil(std::optional<SerialQueue::Clock::time_point> deadline) override
    {
        queueWaiter = this;
        if (pollfdsChanged_.exchange(false)) refreshPollfds();

        std::optional<SerialQueue::Clock::duration> wait;
        if (deadline) wait = std::max(*deadline - now(), SerialQueue::Clock::duration::zero());
        timeval libusbTimeout {};
        const bool libusbDue = libusb_get_next_timeout(context_, &libusbTimeout) == 1;
        if (libusbDue) {
            const auto due = std::chrono::seconds(libusbTimeout.tv_sec)
                + std::chrono::microseconds(libusbTimeout.tv_usec);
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

    void wake() override
    {
        // The queue's own thread needs no wake-up: it looks at the queue before it waits again.
        if (queueWaiter == this) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = write(wakeFd_, &one, sizeof one);
    }

private:
    static void LIBUSB_CALL pollfdChanged(int, short, void* self)
    {
        static_cast<EventWaiter*>(self)->pollfdsChanged_ = true;
    }
    static void LIBUSB_CALL pollfdChanged(int fd, void* self) { pollfdChanged(fd, 0, self); }

    void refreshPollfds()
    {
        libusbFds_.clear();
        const libusb_pollfd** list = libusb_get_pollfds(context_);
        if (!list) return;
        for (const libusb_pollfd** entry = list; *entry; ++entry)
            libusbFds_.push_back(**entry);
        libusb_free_pollfds(list);
    }

    static thread_local EventWaiter* queueWaiter;

    libusb_context* context_;
    int wakeFd_;
    std::atomic<bool> pollfdsChanged_ {true};
    std::vector<libusb_pollfd> libusbFds_;
    std::vector<pollfd> fds_;
};

thread_local LibusbHost::EventWaiter* LibusbHost::EventWaiter::queueWaiter = nullptr;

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
    const auto deadline = std::chrono::steady_clock::now() + cancelGrace;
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
        if (completion) completion(IOReturnCode::aborted, 0);
    pending.clear();
    open.clear();
    // Items not run hold services and device references: drop them while libusb is still there.
    queue_.reset();
    for (libusb_device* device : announced_)
        libusb_unref_device(device);
    announced_.clear();
}

std::optional<UsbError> LibusbHost::startNotifications()
{
    if (!core_->context) return LibusbCodes::error(core_->initError, "cannot start libusb");
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return UsbError {IOReturnCode::unsupported, "this system's libusb has no hotplug notifications"};
    notificationsStarted_ = true;
    return std::nullopt;
}

IOReturn LibusbHost::addArrivalNotification(std::function<void(ServiceList)> arrivals, ServiceList& attached)
{
    if (!core_->context) return LibusbCodes::forError(core_->initError);
    if (!notificationsStarted_) return IOReturnCode::notPermitted;
    if (hotplugRegistered_) return IOReturnCode::busy;
    arrivals_ = std::move(arrivals);
    // Registration with ENUMERATE calls back at once, on this thread, for every device attached now.
    enumerated_ = &attached;
    const int result = libusb_hotplug_register_callback(core_->context,
        LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplugCallback, this,
        &hotplugHandle_);
    enumerated_ = nullptr;
    if (result != LIBUSB_SUCCESS) {
        arrivals_ = nullptr;
        return LibusbCodes::forError(result);
    }
    hotplugRegistered_ = true;
    return IOReturnCode::success;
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
        self->core_->post([self, device = retain(device)] { self->deliverArrival(device.get()); });
    } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        self->core_->post([self, device = retain(device)] { self->deliverDeparture(device.get()); });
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
