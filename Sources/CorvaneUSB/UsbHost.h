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

// A USB status: 0 for success, otherwise an error code; 32 bits, as every log line and status prints it.
using UsbStatus = std::int32_t;

// The error codes a host gives, with the 32-bit values every log line and status prints.
struct UsbErrorCode {
    UsbErrorCode() = delete;

    static constexpr UsbStatus success = 0;
    static constexpr UsbStatus error = static_cast<UsbStatus>(0xE00002BC); // general error
    static constexpr UsbStatus noMemory = static_cast<UsbStatus>(0xE00002BD);
    static constexpr UsbStatus noResources = static_cast<UsbStatus>(0xE00002BE);
    static constexpr UsbStatus noDevice = static_cast<UsbStatus>(0xE00002C0);
    static constexpr UsbStatus notPrivileged = static_cast<UsbStatus>(0xE00002C1);
    static constexpr UsbStatus badArgument = static_cast<UsbStatus>(0xE00002C2);
    static constexpr UsbStatus exclusiveAccess = static_cast<UsbStatus>(0xE00002C5);
    static constexpr UsbStatus unsupported = static_cast<UsbStatus>(0xE00002C7);
    static constexpr UsbStatus ioError = static_cast<UsbStatus>(0xE00002CA);
    static constexpr UsbStatus busy = static_cast<UsbStatus>(0xE00002D5);
    static constexpr UsbStatus timeout = static_cast<UsbStatus>(0xE00002D6);
    static constexpr UsbStatus notPermitted = static_cast<UsbStatus>(0xE00002E2);
    static constexpr UsbStatus overrun = static_cast<UsbStatus>(0xE00002E8);
    static constexpr UsbStatus aborted = static_cast<UsbStatus>(0xE00002EB);
    static constexpr UsbStatus notResponding = static_cast<UsbStatus>(0xE00002ED);
    static constexpr UsbStatus notFound = static_cast<UsbStatus>(0xE00002F0);
    static constexpr UsbStatus pipeStalled = static_cast<UsbStatus>(0xE000404F);

    // What a code means, in words a log line or a status can show ("permission denied"); a code not
    // listed above is "an unknown USB error".
    static std::string_view sentence(UsbStatus code);
};

// The interest message a device sends when it goes away.
inline constexpr std::uint32_t serviceIsTerminated = 0xE0000010;

struct UsbError {
    UsbError() = default;
    UsbError(UsbStatus code, std::string description, std::string codeName = {})
        : code(code)
        , description(std::move(description))
        , codeName(std::move(codeName))
    {
    }

    UsbStatus code = UsbErrorCode::error;
    std::string description; // readable, one line, in words; what log lines and statuses show
    std::string codeName; // the platform's own name of the failure ("LIBUSB_ERROR_ACCESS"), if it has one

    // The description with the code in parentheses, for the log lines that want the whole error:
    // "permission denied (LIBUSB_ERROR_ACCESS)", or "(0xe00002c1)" for an error without a platform name.
    std::string fullDescription() const;
};

// What every host operation gives: its value, or the error that prevented it.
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
    const T& value() const { return std::get<0>(content_); }
    const UsbError& error() const { return std::get<1>(content_); }

private:
    std::variant<T, UsbError> content_;
};

// The same for an operation that gives no value: success (`{}`) or the error.
template <> class UsbResult<void> {
public:
    UsbResult() = default;
    UsbResult(UsbError error)
        : error_(std::move(error))
    {
    } // NOLINT: implicit on purpose
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const UsbError& error() const { return *error_; }

private:
    std::optional<UsbError> error_;
};

struct EndpointDescriptor {
    std::uint8_t address = 0; // bit 7 set: IN
    std::uint8_t attributes = 0; // transfer type in bits 0-1
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// Called once, on the host's queue, with the transfer's status and the number of bytes moved.
using TransferCompletion = std::function<void(UsbStatus status, std::size_t count)>;

class UsbPipe {
public:
    virtual ~UsbPipe() = default;
    virtual std::uint8_t address() const = 0;
    // Queues one transfer of the endpoint's own type. An IN transfer reads at most buffer.size() bytes.
    // The buffer must stay valid until the completion has run. An error means nothing was queued and
    // the completion will never run.
    virtual UsbResult<void> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) = 0;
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
    virtual UsbResult<void> configure(int configurationValue, bool matchInterfaces) = 0;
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
    // Exclusive open. Fails with UsbErrorCode::exclusiveAccess when another program holds the device.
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
    virtual UsbResult<void> startNotifications() = 0;
    // Registers for device arrivals and gives the devices attached now; `arrivals` then runs on the
    // queue for each later arrival. Call on the queue, after startNotifications.
    virtual UsbResult<ServiceList> addArrivalNotification(std::function<void(ServiceList)> arrivals) = 0;
    // The devices attached now.
    virtual UsbResult<ServiceList> attachedDevices() = 0;
};

} // namespace corvane
