// The simulated objects of an opened device: the device, interface 0, its entry among the device's
// children and a pipe per endpoint, each counted while it lives and checked against the device's state.
#include "SimulatedCore.h"

namespace corvane {

namespace {

using Core = SimulatedHost::Core;

class SimulatedInterfaceEntry final : public UsbInterfaceEntry {
public:
    SimulatedInterfaceEntry(std::shared_ptr<Core> core, SimulatedHost::DeviceID device)
        : core_(std::move(core))
        , device_(device)
    {
        ++core_->counts.interfaceEntries; // made under the lock
    }
    ~SimulatedInterfaceEntry() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.interfaceEntries;
    }
    SimulatedHost::DeviceID device() const { return device_; }

private:
    std::shared_ptr<Core> core_;
    SimulatedHost::DeviceID device_;
};

class SimulatedPipe final : public UsbPipe {
public:
    SimulatedPipe(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation,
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

    ~SimulatedPipe() override
    {
        std::lock_guard lock(core_->mutex);
        --core_->counts.pipes;
        core_->abort([this](const Core::Transfer& transfer) { return transfer.pipe == id_; });
    }

    std::uint8_t address() const override { return endpoint_.address; }

    UsbResult<void> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override
    {
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return Core::gone();
        if (*interfaceClosed_ || !core_->isLive(device_, generation_)) return Core::closed();
        auto errors = device->enqueueErrors.find(endpoint_.address);
        if (errors != device->enqueueErrors.end() && !errors->second.empty()) {
            UsbError error = std::move(errors->second.front());
            errors->second.pop_front();
            return error;
        }
        const bool in = (endpoint_.address & 0x80) != 0;
        core_->transfers.push_back({core_->nextTransfer++, device_, generation_, interface_, id_, in, buffer,
            std::move(completion), false, UsbErrorCode::success, 0});
        core_->counts.transfers = static_cast<int>(core_->transfers.size());
        if (in) {
            device->lastReadLength = buffer.size();
            core_->deliver(device_);
        } else {
            device->writes.emplace_back(buffer.begin(), buffer.end());
            if (device->profile.writeStatus) {
                const UsbStatus status = *device->profile.writeStatus;
                core_->finish(
                    core_->transfers.back(), status, status == UsbErrorCode::success ? buffer.size() : 0);
            }
        }
        return {};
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

class SimulatedInterface final : public UsbInterface {
public:
    SimulatedInterface(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation)
        : core_(std::move(core))
        , device_(device)
        , generation_(generation)
        , id_(core_->nextObject++)
    {
        ++core_->counts.interfaces; // made under the lock
    }

    ~SimulatedInterface() override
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
        if (!device || !device->attached) return Core::gone();
        if (*closed_ || !core_->isLive(device_, generation_)) return Core::closed();
        auto error = device->profile.pipeErrors.find(address);
        if (error != device->profile.pipeErrors.end()) return error->second;
        for (const EndpointDescriptor& endpoint : device->profile.endpoints) {
            if (endpoint.address == address) {
                return std::unique_ptr<UsbPipe>(
                    std::make_unique<SimulatedPipe>(core_, device_, generation_, id_, closed_, endpoint));
            }
        }
        return UsbError {UsbErrorCode::notFound, "no endpoint with this address"};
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

class SimulatedDevice final : public UsbDevice {
public:
    SimulatedDevice(std::shared_ptr<Core> core, SimulatedHost::DeviceID device, std::uint64_t generation)
        : core_(std::move(core))
        , device_(device)
        , generation_(generation)
    {
        ++core_->counts.devices; // made under the lock
        ++core_->counts.openDevices;
    }

    ~SimulatedDevice() override
    {
        std::lock_guard lock(core_->mutex);
        close();
        --core_->counts.devices;
    }

    UsbResult<void> configure(int configurationValue, bool matchInterfaces) override
    {
        std::unique_lock lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (device) ++device->configureCount;
        core_->traceUnlocked(lock, "configure " + std::to_string(device_));
        device = core_->find(device_);
        if (!device || !device->attached) return Core::gone();
        if (destroyed_ || !core_->isLive(device_, generation_)) return Core::closed();
        if (device->profile.configureError) return *device->profile.configureError;
        if (configurationValue != 1 || !matchInterfaces)
            return UsbError {UsbErrorCode::badArgument, "the device has only configuration 1"};
        device->configured = true;
        device->lookupsSinceConfigure = 0;
        return {};
    }

    UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry) override
    {
        auto* simulated = dynamic_cast<SimulatedInterfaceEntry*>(entry.get());
        std::lock_guard lock(core_->mutex);
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return Core::gone();
        if (destroyed_ || !core_->isLive(device_, generation_)) return Core::closed();
        if (!simulated || simulated->device() != device_)
            return UsbError {UsbErrorCode::badArgument, "not an interface of this device"};
        if (device->profile.interfaceError) return *device->profile.interfaceError;
        return std::unique_ptr<UsbInterface>(
            std::make_unique<SimulatedInterface>(core_, device_, generation_));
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

} // namespace

std::shared_ptr<UsbInterfaceEntry> SimulatedHost::Core::makeInterfaceEntry(DeviceID id)
{
    return std::make_shared<SimulatedInterfaceEntry>(shared_from_this(), id);
}

std::unique_ptr<UsbDevice> SimulatedHost::Core::makeDevice(DeviceID id, std::uint64_t generation)
{
    return std::make_unique<SimulatedDevice>(shared_from_this(), id, generation);
}

} // namespace corvane
