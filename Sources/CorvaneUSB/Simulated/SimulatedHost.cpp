// The scripted USB host: devices, their answers and their traffic, all behind one lock; callbacks go
// through the queue, never from inside a call.
#include "SimulatedHost.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace corvane {

namespace {

UsbError gone() { return {IOReturnCode::noDevice, "the device is no longer attached"}; }
UsbError closed() { return {IOReturnCode::noDevice, "the device is not open"}; }

} // namespace

class SimulatedHost::Core : public std::enable_shared_from_this<Core> {
public:
    struct Inbound {
        IOReturn status = IOReturnCode::success;
        std::vector<std::uint8_t> bytes;
        std::size_t count = 0;
    };

    struct Device {
        DeviceProfile profile;
        bool attached = true;
        bool open = false;
        std::uint64_t openGeneration = 0; // which opened object is the live one
        bool configured = false;
        int lookupsSinceConfigure = 0;
        int lookups = 0;
        int openAttempts = 0;
        int configureCount = 0;
        InterestHandler interest;
        std::map<std::uint8_t, std::deque<UsbError>> enqueueErrors;
        std::deque<Inbound> inbound;
        std::vector<std::vector<std::uint8_t>> writes;
        std::size_t lastReadLength = 0;
    };

    struct Transfer {
        std::uint64_t id = 0;
        DeviceID device = 0;
        std::uint64_t generation = 0;
        std::uint64_t interface = 0;
        std::uint64_t pipe = 0;
        bool in = false;
        std::span<std::uint8_t> buffer;
        TransferCompletion completion;
        bool finished = false; // its completion is posted
        IOReturn status = IOReturnCode::success;
        std::size_t count = 0;
    };

    Core() { transfers.reserve(16); }

    // Everything below is guarded by mutex.
    std::mutex mutex;
    SerialQueue* queue = nullptr;
    std::function<void(const std::string&)> trace;
    std::map<DeviceID, Device> devices;
    DeviceID nextDevice = 1;
    std::vector<Transfer> transfers;
    std::uint64_t nextTransfer = 1;
    std::uint64_t nextObject = 1;
    Counts counts;
    std::optional<UsbError> notificationsError;
    IOReturn registrationResult = IOReturnCode::success;
    std::optional<IOReturn> attachedError;
    std::function<void(ServiceList)> arrivals;

    Device* find(DeviceID id)
    {
        auto found = devices.find(id);
        return found == devices.end() ? nullptr : &found->second;
    }

    bool isLive(DeviceID id, std::uint64_t generation)
    {
        Device* device = find(id);
        return device && device->open && device->openGeneration == generation;
    }

    void post(SerialQueue::Work work)
    {
        if (queue) queue->post(std::move(work));
    }

    // The completion runs later, on the queue; the small capture keeps the per-report path from
    // allocating.
    void finish(Transfer& transfer, IOReturn status, std::size_t count)
    {
        transfer.finished = true;
        transfer.status = status;
        transfer.count = count;
        post([core = this, id = transfer.id] { core->run(id); });
    }

    void run(std::uint64_t id)
    {
        TransferCompletion completion;
        IOReturn status = IOReturnCode::success;
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            auto found = std::find_if(transfers.begin(), transfers.end(),
                [id](const Transfer& transfer) { return transfer.id == id; });
            if (found == transfers.end()) return;
            completion = std::move(found->completion);
            status = found->status;
            count = found->count;
            transfers.erase(found);
            counts.transfers = static_cast<int>(transfers.size());
        }
        if (completion) completion(status, count);
    }

    template <class Which> void abort(Which which)
    {
        for (Transfer& transfer : transfers) {
            if (!transfer.finished && which(transfer)) finish(transfer, IOReturnCode::aborted, 0);
        }
    }

    Transfer* pendingRead(DeviceID id)
    {
        for (Transfer& transfer : transfers) {
            if (transfer.device == id && transfer.in && !transfer.finished) return &transfer;
        }
        return nullptr;
    }

    void complete(Transfer& read, std::span<const std::uint8_t> bytes, std::size_t count, IOReturn status)
    {
        const std::size_t copied = std::min(bytes.size(), read.buffer.size());
        std::copy_n(bytes.begin(), copied, read.buffer.begin());
        finish(read, status, count);
    }

    // Hands waiting reports to a pending read of a device that is still attached.
    void deliver(DeviceID id)
    {
        Device* device = find(id);
        if (!device || device->inbound.empty()) return;
        Transfer* read = pendingRead(id);
        if (!read) return;
        Inbound next = std::move(device->inbound.front());
        device->inbound.pop_front();
        complete(*read, next.bytes, next.count, next.status);
    }

    void send(DeviceID id, std::span<const std::uint8_t> bytes, std::size_t count, IOReturn status)
    {
        Device* device = find(id);
        if (!device || !device->attached) return;
        Transfer* read = device->inbound.empty() ? pendingRead(id) : nullptr;
        if (read) {
            complete(*read, bytes, count, status);
            return;
        }
        device->inbound.push_back({status, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), count});
    }

    std::shared_ptr<UsbService> makeService(DeviceID id);

    // Calls the trace hook outside the lock.
    void traceUnlocked(std::unique_lock<std::mutex>& lock, const std::string& line)
    {
        if (!trace) return;
        auto hook = trace;
        lock.unlock();
        hook(line);
        lock.lock();
    }
};

namespace {

using Core = SimulatedHost::Core;

class SimInterfaceEntry final : public UsbInterfaceEntry {
public:
    SimInterfaceEntry(std::shared_ptr<Core> core, SimulatedHost::DeviceID device)
        : core_(std::move(core))
        , device_(device)
    {
        ++core_->counts.interfaceEntries; // made under the lock
    }
    ~SimInterfaceEntry() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.interfaceEntries;
    }
    SimulatedHost::DeviceID device() const { return device_; }

private:
    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
};

class SimPipe final : public UsbPipe {
public:
    SimPipe(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation,
        std::uint64_t interface, std::shared_ptr<bool> interfaceClosed, EndpointDescriptor endpoint)
        : core_(std::move(core))
        , device_(device)
        , generation_(generation)
        , interface_(interface)
        , id_(core_->nextObject++)
        , interfaceClosed_(std::move(interfaceClosed))
        , endpoint_(endpoint)
    {
        ++core_->counts.pipes; // made under the lock
    }

    ~SimPipe() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.pipes;
        core_->abort([this](const Core::Transfer& transfer) { return transfer.pipe == id_; });
    }

    std::uint8_t address() const override { return endpoint_.address; }

    std::optional<UsbError> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override
    {
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return gone();
        if (*interfaceClosed_ || !core_->isLive(device_, generation_)) return closed();
        auto errors = device->enqueueErrors.find(endpoint_.address);
        if (errors != device->enqueueErrors.end() && !errors->second.empty()) {
            UsbError error = std::move(errors->second.front());
            errors->second.pop_front();
            return error;
        }
        const bool in = (endpoint_.address & 0x80) != 0;
        core_->transfers.push_back({core_->nextTransfer++, device_, generation_, interface_, id_, in, buffer,
            std::move(completion), false, IOReturnCode::success, 0});
        core_->counts.transfers = static_cast<int>(core_->transfers.size());
        if (in) {
            device->lastReadLength = buffer.size();
            core_->deliver(device_);
        } else {
            device->writes.emplace_back(buffer.begin(), buffer.end());
            if (device->profile.writeStatus) {
                const IOReturn status = *device->profile.writeStatus;
                core_->finish(
                    core_->transfers.back(), status, status == IOReturnCode::success ? buffer.size() : 0);
            }
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
    std::uint64_t generation_;
    std::uint64_t interface_;
    std::uint64_t id_;
    std::shared_ptr<bool> interfaceClosed_; // guarded by the core's lock
    EndpointDescriptor endpoint_;
};

class SimInterface final : public UsbInterface {
public:
    SimInterface(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation)
        : core_(std::move(core))
        , device_(device)
        , generation_(generation)
        , id_(core_->nextObject++)
    {
        ++core_->counts.interfaces; // made under the lock
    }

    ~SimInterface() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.interfaces;
    }

    std::vector<EndpointDescriptor> endpoints() const override
    {
        std::lock_guard lock(core_->mutex);
        const Core::Device* device = core_->find(device_);
        return device ? device->profile.endpoints : std::vector<EndpointDescriptor> {};
    }

    UsbResult<std::unique_ptr<UsbPipe>> copyPipe(std::uint8_t address) override
    {
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return gone();
        if (*closed_ || !core_->isLive(device_, generation_)) return closed();
        auto error = device->profile.pipeErrors.find(address);
        if (error != device->profile.pipeErrors.end()) return error->second;
        for (const EndpointDescriptor& endpoint : device->profile.endpoints) {
            if (endpoint.address == address) {
                return std::unique_ptr<UsbPipe>(
                    std::make_unique<SimPipe>(core_, device_, generation_, id_, closed_, endpoint));
            }
        }
        return UsbError {IOReturnCode::notFound, "no endpoint with this address"};
    }

    void destroy() override
    {
        std::unique_lock lock(core_->mutex);
        if (*closed_) return;
        *closed_ = true;
        core_->abort([this](const Core::Transfer& transfer) { return transfer.interface == id_; });
        core_->traceUnlocked(lock, "destroy interface " + std::to_string(device_));
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
    std::uint64_t generation_;
    std::uint64_t id_;
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

class SimDevice final : public UsbDevice {
public:
    SimDevice(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation)
        : core_(std::move(core))
        , device_(device)
        , generation_(generation)
    {
        ++core_->counts.devices; // made under the lock
        ++core_->counts.openDevices;
    }

    ~SimDevice() override
    {
        std::lock_guard lock(core_->mutex);
        close();
        --core_->counts.devices;
    }

    std::optional<UsbError> configure(int configurationValue, bool matchInterfaces) override
    {
        std::unique_lock lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (device) ++device->configureCount;
        core_->traceUnlocked(lock, "configure " + std::to_string(device_));
        device = core_->find(device_);
        if (!device || !device->attached) return gone();
        if (destroyed_ || !core_->isLive(device_, generation_)) return closed();
        if (device->profile.configureError) return device->profile.configureError;
        if (configurationValue != 1 || !matchInterfaces)
            return UsbError {IOReturnCode::badArgument, "the device has only configuration 1"};
        device->configured = true;
        device->lookupsSinceConfigure = 0;
        return std::nullopt;
    }

    UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry) override
    {
        auto* simulated = dynamic_cast<SimInterfaceEntry*>(entry.get());
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return gone();
        if (destroyed_ || !core_->isLive(device_, generation_)) return closed();
        if (!simulated || simulated->device() != device_)
            return UsbError {IOReturnCode::badArgument, "not an interface of this device"};
        if (device->profile.interfaceError) return *device->profile.interfaceError;
        return std::unique_ptr<UsbInterface>(std::make_unique<SimInterface>(core_, device_, generation_));
    }

    void destroy() override
    {
        std::unique_lock lock(core_->mutex);
        if (destroyed_) return;
        close();
        destroyed_ = true;
        core_->traceUnlocked(lock, "destroy device " + std::to_string(device_));
    }

private:
    // Under the lock. Gives the device back and ends its transfers, as closing a real one does.
    void close()
    {
        if (closed_) return;
        closed_ = true;
        --core_->counts.openDevices;
        if (Core::Device* device = core_->find(device_); device && device->openGeneration == generation_) {
            device->open = false;
            device->interest = nullptr;
        }
        core_->abort([this](const Core::Transfer& transfer) {
            return transfer.device == device_ && transfer.generation == generation_;
        });
    }

    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
    std::uint64_t generation_;
    bool destroyed_ = false; // guarded by the core's lock
    bool closed_ = false; // given back, by destroy() or by dropping the object
};

class SimService final : public UsbService {
public:
    SimService(std::shared_ptr<Core> core, SimulatedHost::DeviceID device)
        : core_(std::move(core))
        , device_(device)
    {
        ++core_->counts.services; // made under the lock
    }

    ~SimService() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.services;
    }

    std::optional<std::int64_t> vendorID() const override
    {
        return property(&SimulatedHost::DeviceProfile::vendorID);
    }
    std::optional<std::int64_t> productID() const override
    {
        return property(&SimulatedHost::DeviceProfile::productID);
    }
    std::optional<std::int64_t> deviceClass() const override
    {
        return property(&SimulatedHost::DeviceProfile::deviceClass);
    }
    std::optional<std::string> productName() const override
    {
        return property(&SimulatedHost::DeviceProfile::productName);
    }

    std::shared_ptr<UsbInterfaceEntry> childInterface(int number) override
    {
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return nullptr;
        ++device->lookups;
        if (device->configured) ++device->lookupsSinceConfigure;
        if (number != 0) return nullptr;
        const SimulatedHost::Interface0& rule = device->profile.interface0;
        bool present = false;
        switch (rule.mode) {
        case SimulatedHost::Interface0::Mode::present:
            present = true;
            break;
        case SimulatedHost::Interface0::Mode::afterConfigure:
            present = device->configured;
            break;
        case SimulatedHost::Interface0::Mode::afterLookups:
            present = device->configured && device->lookupsSinceConfigure >= rule.lookups;
            break;
        case SimulatedHost::Interface0::Mode::never:
            break;
        }
        if (!present) return nullptr;
        return std::make_shared<SimInterfaceEntry>(core_, device_);
    }

    UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) override
    {
        std::unique_lock lock(core_->mutex);
        if (Core::Device* device = core_->find(device_)) ++device->openAttempts;
        core_->traceUnlocked(lock, "open " + std::to_string(device_));
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return gone();
        if (device->profile.openError) return *device->profile.openError;
        if (device->open) return UsbError {IOReturnCode::exclusiveAccess, "the device is open already"};
        device->open = true;
        device->openGeneration = core_->nextObject++;
        device->interest = std::move(interest);
        return std::unique_ptr<UsbDevice>(
            std::make_unique<SimDevice>(core_, device_, device->openGeneration));
    }

private:
    template <class T> T property(T SimulatedHost::DeviceProfile::*field) const
    {
        std::lock_guard lock(core_->mutex);
        const Core::Device* device = core_->find(device_);
        return device ? device->profile.*field : T {};
    }

    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
};

} // namespace

std::shared_ptr<UsbService> SimulatedHost::Core::makeService(DeviceID id)
{
    return std::make_shared<SimService>(shared_from_this(), id);
}

SimulatedHost::DeviceProfile SimulatedHost::arcadeStick()
{
    DeviceProfile profile;
    profile.vendorID = 0x2DC8;
    profile.productID = 0x2004;
    profile.deviceClass = 0xFF;
    profile.productName = "8BitDo Arcade Stick";
    profile.endpoints = {{0x81, 0x03, 64, 1}, {0x01, 0x03, 64, 1}};
    return profile;
}

SimulatedHost::SimulatedHost(std::unique_ptr<SerialQueue::Waiter> waiter)
    : core_(std::make_shared<Core>())
    , queue_(std::make_unique<SerialQueue>(std::move(waiter)))
{
    core_->queue = queue_.get();
}

SimulatedHost::~SimulatedHost()
{
    queue_->stop();
    std::vector<Core::Transfer> left;
    std::function<void(ServiceList)> arrivals;
    std::vector<InterestHandler> interests;
    {
        std::lock_guard lock(core_->mutex);
        core_->queue = nullptr; // from here on nothing is posted
        left.swap(core_->transfers);
        arrivals.swap(core_->arrivals);
        for (auto& [id, device] : core_->devices)
            interests.push_back(std::move(device.interest));
    }
    // Transfers end with the host, as aborted: their completions let go of what they hold (a read
    // holds its session, a write may hold its sender).
    for (Core::Transfer& transfer : left) {
        TransferCompletion completion = std::move(transfer.completion);
        if (completion)
            completion(transfer.finished ? transfer.status : IOReturnCode::aborted,
                transfer.finished ? transfer.count : 0);
    }
    left.clear();
    queue_.reset(); // items not run are dropped here
}

SerialQueue& SimulatedHost::queue() { return *queue_; }

void SimulatedHost::setTrace(std::function<void(const std::string&)> trace)
{
    std::lock_guard lock(core_->mutex);
    core_->trace = std::move(trace);
}

std::optional<UsbError> SimulatedHost::startNotifications()
{
    std::lock_guard lock(core_->mutex);
    return core_->notificationsError;
}

IOReturn SimulatedHost::addArrivalNotification(
    std::function<void(ServiceList)> arrivals, ServiceList& attached)
{
    std::lock_guard lock(core_->mutex);
    if (core_->registrationResult != IOReturnCode::success) return core_->registrationResult;
    core_->arrivals = std::move(arrivals);
    attached.clear();
    for (const auto& [id, device] : core_->devices) {
        if (device.attached) attached.push_back(core_->makeService(id));
    }
    return IOReturnCode::success;
}

UsbResult<ServiceList> SimulatedHost::attachedDevices()
{
    std::lock_guard lock(core_->mutex);
    if (core_->attachedError) return UsbError {*core_->attachedError, "the device search failed"};
    ServiceList attached;
    for (const auto& [id, device] : core_->devices) {
        if (device.attached) attached.push_back(core_->makeService(id));
    }
    return attached;
}

void SimulatedHost::failNotifications(UsbError error)
{
    std::lock_guard lock(core_->mutex);
    core_->notificationsError = std::move(error);
}

void SimulatedHost::failArrivalRegistration(IOReturn code)
{
    std::lock_guard lock(core_->mutex);
    core_->registrationResult = code;
}

void SimulatedHost::failAttachedDevices(IOReturn code)
{
    std::lock_guard lock(core_->mutex);
    if (code == IOReturnCode::success)
        core_->attachedError.reset();
    else
        core_->attachedError = code;
}

SimulatedHost::DeviceID SimulatedHost::plug(DeviceProfile profile)
{
    std::lock_guard lock(core_->mutex);
    const DeviceID id = core_->nextDevice++;
    core_->devices[id].profile = std::move(profile);
    if (core_->arrivals) {
        core_->post([core = core_.get(), id] {
            std::function<void(ServiceList)> arrivals;
            ServiceList entries;
            {
                std::lock_guard lock(core->mutex);
                Core::Device* device = core->find(id);
                if (!device || !device->attached || !core->arrivals) return;
                arrivals = core->arrivals;
                entries.push_back(core->makeService(id));
            }
            arrivals(std::move(entries));
        });
    }
    return id;
}

void SimulatedHost::unplug(DeviceID id)
{
    std::lock_guard lock(core_->mutex);
    Core::Device* device = core_->find(id);
    if (!device || !device->attached) return;
    device->attached = false;
    device->inbound.clear();
    if (device->open) {
        core_->post([core = core_.get(), id, generation = device->openGeneration] {
            InterestHandler interest;
            {
                std::lock_guard lock(core->mutex);
                if (!core->isLive(id, generation)) return;
                interest = core->find(id)->interest;
            }
            if (interest) interest(serviceIsTerminated);
        });
    }
}

SimulatedHost::DeviceID SimulatedHost::replug(DeviceID id)
{
    DeviceProfile profile;
    {
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(id);
        if (!device) return 0;
        profile = device->profile;
    }
    unplug(id);
    return plug(std::move(profile));
}

void SimulatedHost::sendInterest(DeviceID id, std::uint32_t messageType)
{
    std::lock_guard lock(core_->mutex);
    Core::Device* device = core_->find(id);
    if (!device || !device->open) return;
    core_->post([core = core_.get(), id, generation = device->openGeneration, messageType] {
        InterestHandler interest;
        {
            std::lock_guard lock(core->mutex);
            if (!core->isLive(id, generation)) return;
            interest = core->find(id)->interest;
        }
        if (interest) interest(messageType);
    });
}

void SimulatedHost::setOpenError(DeviceID id, std::optional<UsbError> error)
{
    std::lock_guard lock(core_->mutex);
    if (Core::Device* device = core_->find(id)) device->profile.openError = std::move(error);
}

void SimulatedHost::failNextEnqueue(DeviceID id, std::uint8_t address, UsbError error)
{
    std::lock_guard lock(core_->mutex);
    if (Core::Device* device = core_->find(id)) device->enqueueErrors[address].push_back(std::move(error));
}

void SimulatedHost::sendReport(DeviceID id, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(core_->mutex);
    core_->send(id, bytes, bytes.size(), IOReturnCode::success);
}

void SimulatedHost::sendReport(DeviceID id, std::span<const std::uint8_t> bytes, std::size_t reportedCount)
{
    std::lock_guard lock(core_->mutex);
    core_->send(id, bytes, reportedCount, IOReturnCode::success);
}

void SimulatedHost::sendReadFailure(DeviceID id, IOReturn code)
{
    std::lock_guard lock(core_->mutex);
    core_->send(id, {}, 0, code);
}

SimulatedHost::Counts SimulatedHost::counts() const
{
    std::lock_guard lock(core_->mutex);
    return core_->counts;
}

int SimulatedHost::pendingReads(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    return static_cast<int>(std::count_if(core_->transfers.begin(), core_->transfers.end(),
        [id](const Core::Transfer& transfer) { return transfer.device == id && transfer.in; }));
}

int SimulatedHost::queuedInbound(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? static_cast<int>(device->inbound.size()) : 0;
}

std::vector<std::vector<std::uint8_t>> SimulatedHost::writes(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->writes : std::vector<std::vector<std::uint8_t>> {};
}

int SimulatedHost::openAttempts(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->openAttempts : 0;
}

int SimulatedHost::configureCount(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->configureCount : 0;
}

int SimulatedHost::lookups(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->lookups : 0;
}

} // namespace corvane

namespace corvane {

std::size_t SimulatedHost::lastReadLength(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->lastReadLength : 0;
}

} // namespace corvane
