// The simulated host's state, shared with the objects it hands out: the scripted devices, the
// transfers in flight and the counts of live objects, all behind one lock. Private to the simulated side.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimulatedHost.h"

namespace corvane {

class SimulatedHost::Core : public std::enable_shared_from_this<Core> {
public:
    struct Inbound {
        UsbStatus status = UsbErrorCode::success;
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
        UsbStatus status = UsbErrorCode::success;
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
    std::optional<UsbStatus> registrationError;
    std::optional<UsbStatus> attachedError;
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
    void finish(Transfer& transfer, UsbStatus status, std::size_t count)
    {
        transfer.finished = true;
        transfer.status = status;
        transfer.count = count;
        post([core = this, id = transfer.id] { core->run(id); });
    }

    void run(std::uint64_t id)
    {
        TransferCompletion completion;
        UsbStatus status = UsbErrorCode::success;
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
            if (!transfer.finished && which(transfer)) finish(transfer, UsbErrorCode::aborted, 0);
        }
    }

    Transfer* pendingRead(DeviceID id)
    {
        for (Transfer& transfer : transfers) {
            if (transfer.device == id && transfer.in && !transfer.finished) return &transfer;
        }
        return nullptr;
    }

    void complete(Transfer& read, std::span<const std::uint8_t> bytes, std::size_t count, UsbStatus status)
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

    void send(DeviceID id, std::span<const std::uint8_t> bytes, std::size_t count, UsbStatus status)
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

    // The objects handed out, each counted in `counts` while it lives. Under the lock.
    std::shared_ptr<UsbService> makeService(DeviceID id); // SimulatedService.cpp
    std::shared_ptr<UsbInterfaceEntry> makeInterfaceEntry(DeviceID id); // SimulatedDevice.cpp
    std::unique_ptr<UsbDevice> makeDevice(DeviceID id, std::uint64_t generation); // SimulatedDevice.cpp

    // The errors of a device that is gone, and of an object whose device was closed.
    static UsbError gone() { return {UsbErrorCode::noDevice, "the device is no longer attached"}; }
    static UsbError closed() { return {UsbErrorCode::noDevice, "the device is not open"}; }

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

} // namespace corvane
