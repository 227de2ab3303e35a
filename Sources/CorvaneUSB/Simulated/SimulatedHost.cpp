// The scripted USB host: the scripting calls that plug, unplug and feed devices, the observations of
// what the bridge did, and the host interface itself. Callbacks go through the queue, never from
// inside a call.
#include "SimulatedHost.h"

#include "SimulatedCore.h"

namespace corvane {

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
            completion(transfer.finished ? transfer.status : UsbErrorCode::aborted,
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

UsbResult<void> SimulatedHost::startNotifications()
{
    std::lock_guard lock(core_->mutex);
    if (core_->notificationsError) return *core_->notificationsError;
    return {};
}

UsbResult<ServiceList> SimulatedHost::addArrivalNotification(std::function<void(ServiceList)> arrivals)
{
    std::lock_guard lock(core_->mutex);
    if (core_->registrationError)
        return UsbError {*core_->registrationError, "the arrival registration failed"};
    core_->arrivals = std::move(arrivals);
    ServiceList attached;
    for (const auto& [id, device] : core_->devices) {
        if (device.attached) attached.push_back(core_->makeService(id));
    }
    return attached;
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

void SimulatedHost::failArrivalRegistration(UsbStatus code)
{
    std::lock_guard lock(core_->mutex);
    if (code == UsbErrorCode::success)
        core_->registrationError.reset();
    else
        core_->registrationError = code;
}

void SimulatedHost::failAttachedDevices(UsbStatus code)
{
    std::lock_guard lock(core_->mutex);
    if (code == UsbErrorCode::success)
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
    core_->send(id, bytes, bytes.size(), UsbErrorCode::success);
}

void SimulatedHost::sendReport(DeviceID id, std::span<const std::uint8_t> bytes, std::size_t reportedCount)
{
    std::lock_guard lock(core_->mutex);
    core_->send(id, bytes, reportedCount, UsbErrorCode::success);
}

void SimulatedHost::sendReadFailure(DeviceID id, UsbStatus code)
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

std::size_t SimulatedHost::lastReadLength(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    const Core::Device* device = core_->find(id);
    return device ? device->lastReadLength : 0;
}

} // namespace corvane
