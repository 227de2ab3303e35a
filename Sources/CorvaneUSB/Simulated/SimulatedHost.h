// A USB host played by a script: tests, and replays of recorded stick traffic, say which devices are
// attached, how each answers the bridge, and what its reads deliver. Everything it calls back runs on
// its queue, as on a real host. Any thread may drive it; its state is behind one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {

class SimulatedHost final : public UsbHost {
public:
    using DeviceID = int;

    // When interface 0 shows up among the device's children.
    struct Interface0 {
        enum class Mode {
            present, // at once (the device was configured before)
            afterConfigure, // at the first look after the configure step
            afterLookups, // at the `lookups`-th look after the configure step
            never,
        };
        Mode mode = Mode::present;
        int lookups = 1;
    };

    struct DeviceProfile {
        std::optional<std::int64_t> vendorID;
        std::optional<std::int64_t> productID;
        std::optional<std::int64_t> deviceClass;
        std::optional<std::string> productName;
        Interface0 interface0;
        std::vector<EndpointDescriptor> endpoints;
        std::optional<UsbError> openError; // exclusive access is {UsbErrorCode::exclusiveAccess, ...}
        std::optional<UsbError> configureError;
        std::optional<UsbError> interfaceError;
        std::map<std::uint8_t, UsbError> pipeErrors; // by endpoint address
        // Status of every OUT write; absent: OUT writes never complete (until the device is closed).
        std::optional<UsbStatus> writeStatus = UsbErrorCode::success;
    };

    // The stick as it is: 2dc8:2004, vendor class, named, interface 0 with 0x81 IN and 0x01 OUT of 64 bytes.
    static DeviceProfile arcadeStick();

    // Live objects the host has handed out, and transfers whose completion has not run yet.
    struct Counts {
        int services = 0; // device entries (UsbService objects)
        int interfaceEntries = 0;
        int devices = 0; // opened-device objects
        int openDevices = 0; // opened and neither destroyed nor dropped
        int interfaces = 0;
        int pipes = 0;
        int transfers = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    explicit SimulatedHost(std::unique_ptr<SerialQueue::Waiter> waiter = nullptr);
    ~SimulatedHost() override;
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // UsbHost
    SerialQueue& queue() override;
    UsbResult<void> startNotifications() override;
    UsbResult<ServiceList> addArrivalNotification(std::function<void(ServiceList)> arrivals) override;
    UsbResult<ServiceList> attachedDevices() override;

    // Notification failures, set before the bridge starts.
    void failNotifications(UsbError error);
    void failArrivalRegistration(UsbStatus code); // success clears it
    void failAttachedDevices(UsbStatus code); // every device search (rescan) fails; success clears it

    // Devices come and go. An arrival after registration is announced on the queue.
    DeviceID plug(DeviceProfile profile);
    // The device departs: the terminated message goes to its opened object; a pending read stays
    // pending until that object is destroyed, and then completes as aborted.
    void unplug(DeviceID device);
    DeviceID replug(DeviceID device); // the same device again, as a new arrival
    void sendInterest(DeviceID device, std::uint32_t messageType);
    void setOpenError(DeviceID device, std::optional<UsbError> error); // another program takes or frees it
    void failNextEnqueue(DeviceID device, std::uint8_t address, UsbError error); // once

    // What the device's IN endpoint delivers, one read each, in order. A read completes on the queue
    // as soon as it is pending and something is waiting for it.
    void sendReport(DeviceID device, std::span<const std::uint8_t> bytes);
    // The same with a byte count of the host's own (a host that reports more than it copied).
    void sendReport(DeviceID device, std::span<const std::uint8_t> bytes, std::size_t reportedCount);
    void sendReadFailure(DeviceID device, UsbStatus code);

    // Observations.
    Counts counts() const;
    int pendingReads(DeviceID device) const; // IN transfers whose completion has not run yet
    int queuedInbound(DeviceID device) const; // reports and failures not yet taken by a read
    std::size_t lastReadLength(DeviceID device) const; // buffer length of the latest IN transfer
    std::vector<std::vector<std::uint8_t>> writes(DeviceID device) const; // OUT data, in order
    int openAttempts(DeviceID device) const;
    int configureCount(DeviceID device) const;
    int lookups(DeviceID device) const; // interface 0 lookups

    // Called on the calling thread, outside the lock, for every call the bridge makes that changes a
    // device: "open 1", "configure 1", "destroy interface 1", "destroy device 1". Set before use.
    void setTrace(std::function<void(const std::string&)> trace);

    class Core; // shared with the objects it hands out

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<SerialQueue> queue_; // last: its items go before the core they point to
};

} // namespace corvane
