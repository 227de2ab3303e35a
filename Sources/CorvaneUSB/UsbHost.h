// The USB host operations the bridge needs, as an interface with two sides: LibusbHost for real sticks
// and SimulatedHost for tests and replays. Everything it calls back runs on the host's serial queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <CorvaneUSB/Queue/SerialQueue.h>

namespace corvane {

using IOReturn = std::int32_t;

// Return codes, with the 32-bit values every log line and status prints.
struct IOReturnCode {
    IOReturnCode() = delete;

    static constexpr IOReturn success = 0;
    static constexpr IOReturn error = static_cast<IOReturn>(0xE00002BC); // general error
    static constexpr IOReturn noMemory = static_cast<IOReturn>(0xE00002BD);
    static constexpr IOReturn noResources = static_cast<IOReturn>(0xE00002BE);
    static constexpr IOReturn noDevice = static_cast<IOReturn>(0xE00002C0);
    static constexpr IOReturn notPrivileged = static_cast<IOReturn>(0xE00002C1);
    static constexpr IOReturn badArgument = static_cast<IOReturn>(0xE00002C2);
    static constexpr IOReturn exclusiveAccess = static_cast<IOReturn>(0xE00002C5);
    static constexpr IOReturn unsupported = static_cast<IOReturn>(0xE00002C7);
    static constexpr IOReturn ioError = static_cast<IOReturn>(0xE00002CA);
    static constexpr IOReturn busy = static_cast<IOReturn>(0xE00002D5);
    static constexpr IOReturn timeout = static_cast<IOReturn>(0xE00002D6);
    static constexpr IOReturn notPermitted = static_cast<IOReturn>(0xE00002E2);
    static constexpr IOReturn overrun = static_cast<IOReturn>(0xE00002E8);
    static constexpr IOReturn aborted = static_cast<IOReturn>(0xE00002EB);
    static constexpr IOReturn notResponding = static_cast<IOReturn>(0xE00002ED);
    static constexpr IOReturn notFound = static_cast<IOReturn>(0xE00002F0);
    static constexpr IOReturn pipeStalled = static_cast<IOReturn>(0xE000404F);
};

// The interest message a device sends when it goes away.
inline constexpr std::uint32_t serviceIsTerminated = 0xE0000010;

struct UsbError {
    IOReturn code = IOReturnCode::error;
    std::string description; // readable, one line; what log lines and statuses show

    // The description with its domain and code, for the log lines that want the whole error.
    std::string fullDescription() const;
};

// A value or the error that prevented it.
template <class T> class UsbResult {
public:
    UsbResult(T value)
        : content_(std::move(value))
    {
    } // NOLINT: implicit on purpose
    UsbResult(UsbError error)
        : content_(std::move(error))
    {
    } // NOLINT: implicit on purpose
    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(content_); }
    const UsbError& error() const { return std::get<1>(content_); }

private:
    std::variant<T, UsbError> content_;
};

struct EndpointDescriptor {
    std::uint8_t address = 0; // bit 7 set: IN
    std::uint8_t attributes = 0; // transfer type in bits 0-1
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// Called once, on the host's queue, with the transfer's status and the number of bytes moved.
using TransferCompletion = std::function<void(IOReturn status, std::size_t count)>;

class UsbPipe {
public:
    virtual ~UsbPipe() = default;
    virtual std::uint8_t address() const = 0;
    // Queues one transfer of the endpoint's own type. An IN transfer reads at most buffer.size() bytes.
    // The buffer must stay valid until the completion has run. An error means nothing was queued and
    // the completion will never run.
    virtual std::optional<UsbError> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion)
        = 0;
};

class UsbInterface {
public:
    virtual ~UsbInterface() = default;
    // Endpoints of the interface's alternate setting 0, in the order the interface lists them.
    virtual std::vector<EndpointDescriptor> endpoints() const = 0;
    virtual UsbResult<std::unique_ptr<UsbPipe>> copyPipe(std::uint8_t address) = 0;
    // Closes the interface; pending transfers complete (as aborted).
    virtual void destroy() = 0;
};

// An interface found among a device's children, not opened yet.
class UsbInterfaceEntry {
public:
    virtual ~UsbInterfaceEntry() = default;
};

// Runs on the host's queue with the message type (serviceIsTerminated when the device goes away).
using InterestHandler = std::function<void(std::uint32_t messageType)>;

// A device opened for exclusive use.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Sets the configuration; the interfaces may show up among the entry's children only later.
    virtual std::optional<UsbError> configure(int configurationValue, bool matchInterfaces) = 0;
    virtual UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry)
        = 0;
    // Closes the device and gives it back to the system; pending transfers complete (as aborted).
    virtual void destroy() = 0;
};

// A device as the host lists it. Holding the pointer holds the entry; dropping the last one releases it.
class UsbService {
public:
    virtual ~UsbService() = default;
    // Absent when the device does not tell; the bridge then uses its own defaults.
    virtual std::optional<std::int64_t> vendorID() const = 0;
    virtual std::optional<std::int64_t> productID() const = 0;
    virtual std::optional<std::int64_t> deviceClass() const = 0;
    virtual std::optional<std::string> productName() const = 0;
    // The child interface with this number, if it exists now.
    virtual std::shared_ptr<UsbInterfaceEntry> childInterface(int number) = 0;
    // Exclusive open. Fails with IOReturnCode::exclusiveAccess when another program holds the device.
    // The interest handler stays installed for the life of the opened device.
    virtual UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) = 0;
};

using ServiceList = std::vector<std::shared_ptr<UsbService>>;

class UsbHost {
public:
    virtual ~UsbHost() = default;

    // The serial queue on which the host delivers every arrival, interest message and completion,
    // and on which the bridge runs all its work.
    virtual SerialQueue& queue() = 0;

    // Starts the host's device notifications. Call on the queue.
    virtual std::optional<UsbError> startNotifications() = 0;
    // Registers for device arrivals. On success (0) `attached` holds the devices attached now, and
    // `arrivals` runs on the queue for each later arrival. Call on the queue, after startNotifications.
    virtual IOReturn addArrivalNotification(std::function<void(ServiceList)> arrivals, ServiceList& attached)
        = 0;
    // The devices attached now, or an error code.
    virtual UsbResult<ServiceList> attachedDevices() = 0;
};

} // namespace corvane
