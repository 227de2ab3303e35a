// A simulated device as the host lists it: its profile's properties, interface 0 as the profile
// says it shows up, and the exclusive open.
#include "SimulatedCore.h"

namespace corvane {

namespace {

using Core = SimulatedHost::Core;

// Serves one listed device by its id. The shared core holds the device's state, so each call locks
// the core's mutex and looks the id up again, and a device that can no longer be found gives empty
// properties, no interface and a failed open. Interface lookups and open attempts are counted on
// the device's record, and a successful open marks it as taken.
class SimulatedService final : public UsbService {
public:
    SimulatedService(std::shared_ptr<Core> core, SimulatedHost::DeviceID device)
        : core_(std::move(core))
        , device_(device)
    {
        ++core_->counts.services; // made under the lock
    }

    ~SimulatedService() override
    {
        // The guard ends with this body, before core_ is released, so the mutex outlives its
        // unlocking.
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
        // Counted before the number is checked, so a lookup of another interface also moves
        // afterLookups forward.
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
            // The current call is already in the count: with lookups at 3 and a count starting
            // from 0, the third lookup after configuring is the first to find the interface.
            present = device->configured && device->lookupsSinceConfigure >= rule.lookups;
            break;
        case SimulatedHost::Interface0::Mode::never:
            break;
        }
        if (!present) return nullptr;
        return core_->makeInterfaceEntry(device_);
    }

    UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) override
    {
        std::unique_lock lock(core_->mutex);
        if (Core::Device* device = core_->find(device_)) ++device->openAttempts;
        core_->traceUnlocked(lock, "open " + std::to_string(device_));
        // Found afresh because the trace call is handed the lock; the pointer from before it is
        // not reused.
        Core::Device* device = core_->find(device_);
        if (!device || !device->attached) return Core::gone();
        if (device->profile.openError) return *device->profile.openError;
        if (device->open) return UsbError {UsbErrorCode::exclusiveAccess, "the device is open already"};
        device->open = true;
        // The same number goes into the record and the new device object, tying that object to
        // this particular open.
        device->openGeneration = core_->nextObject++;
        device->interest = std::move(interest);
        return core_->makeDevice(device_, device->openGeneration);
    }

private:
    template <class T> T property(T SimulatedHost::DeviceProfile::*field) const
    {
        // Checks only that the record exists, not that it is attached, so an unplugged device
        // still on record keeps its properties.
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
    // shared_from_this needs the core to be owned by a shared_ptr already; the service then keeps
    // it alive.
    return std::make_shared<SimulatedService>(shared_from_this(), id);
}

} // namespace corvane
