// The recording host: thin wrappers around each USB object that note the IN traffic of the stick.
#include "StickRecorder.h"

#include <CorvaneCore/StickID.h>

namespace kelvora {

using namespace corvane;

namespace {

// The innermost wrapper, where reports and read failures are noted. Like the other wrappers it
// owns or shares the object it wraps but only refers to the recorder, so the recorder must outlive
// it.
class RecordingPipe final : public UsbPipe {
public:
    RecordingPipe(std::unique_ptr<UsbPipe> pipe, StickRecorder& recorder)
        : pipe_(std::move(pipe))
        , recorder_(recorder)
    {
    }
    std::uint8_t address() const override { return pipe_->address(); }
    std::optional<UsbError> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override
    {
        // Bit 7 of an endpoint address marks the IN direction: 0x81 is recorded, while 0x02 goes
        // straight through with its completion untouched.
        if (!(pipe_->address() & 0x80)) return pipe_->enqueue(buffer, std::move(completion));
        // The callback keeps `this` and a view of the buffer, not a copy of its bytes, so both
        // must still exist when the transfer completes.
        return pipe_->enqueue(
            buffer, [this, buffer, completion = std::move(completion)](IOReturn status, std::size_t count) {
                // An aborted read is the host ending the claim itself, not something the stick sent.
                if (status == IOReturnCode::success) {
                    ReplayCommand command;
                    command.kind = ReplayCommand::Kind::report;
                    // The count is clamped to the buffer, so a reported 40 bytes in a 32-byte
                    // buffer records 32 and never reads past the end.
                    command.bytes.assign(buffer.begin(), buffer.begin() + std::min(count, buffer.size()));
                    recorder_.record(std::move(command)); // an empty read too: it counts as a report
                } else if (status != IOReturnCode::aborted) {
                    ReplayCommand command;
                    command.kind = ReplayCommand::Kind::fail;
                    command.code = status;
                    recorder_.record(std::move(command));
                }
                // Runs last, because the caller may reuse the buffer or queue the next read from
                // inside its completion; by then the bytes are copied and the command is handed
                // over. The caller gets the status and count unchanged, aborted reads included.
                completion(status, count);
            });
    }

private:
    std::unique_ptr<UsbPipe> pipe_;
    StickRecorder& recorder_;
};

class RecordingInterface final : public UsbInterface {
public:
    RecordingInterface(std::unique_ptr<UsbInterface> interface, StickRecorder& recorder)
        : interface_(std::move(interface))
        , recorder_(recorder)
    {
    }
    std::vector<EndpointDescriptor> endpoints() const override { return interface_->endpoints(); }
    // Errors are passed on as they are; only a pipe that was really obtained gets wrapped. A pipe
    // handed out unwrapped would leave its reads out of the recording.
    UsbResult<std::unique_ptr<UsbPipe>> copyPipe(std::uint8_t address) override
    {
        auto pipe = interface_->copyPipe(address);
        if (!pipe) return pipe.error();
        return std::unique_ptr<UsbPipe>(std::make_unique<RecordingPipe>(std::move(pipe.value()), recorder_));
    }
    void destroy() override { interface_->destroy(); }

private:
    std::unique_ptr<UsbInterface> interface_;
    StickRecorder& recorder_;
};

// Records nothing itself: it exists so that the interfaces opened through it come out wrapped,
// which is how the recorder reaches the pipes.
class RecordingDevice final : public UsbDevice {
public:
    RecordingDevice(std::unique_ptr<UsbDevice> device, StickRecorder& recorder)
        : device_(std::move(device))
        , recorder_(recorder)
    {
    }
    std::optional<UsbError> configure(int value, bool matchInterfaces) override
    {
        return device_->configure(value, matchInterfaces);
    }
    UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry) override
    {
        auto interface = device_->openInterface(std::move(entry));
        if (!interface) return interface.error();
        return std::unique_ptr<UsbInterface>(
            std::make_unique<RecordingInterface>(std::move(interface.value()), recorder_));
    }
    void destroy() override { device_->destroy(); }

private:
    std::unique_ptr<UsbDevice> device_;
    StickRecorder& recorder_;
};

class RecordingService final : public UsbService {
public:
    RecordingService(std::shared_ptr<UsbService> service, StickRecorder& recorder)
        : service_(std::move(service))
        , recorder_(recorder)
    {
    }
    std::optional<std::int64_t> vendorID() const override { return service_->vendorID(); }
    std::optional<std::int64_t> productID() const override { return service_->productID(); }
    std::optional<std::int64_t> deviceClass() const override { return service_->deviceClass(); }
    std::optional<std::string> productName() const override { return service_->productName(); }
    std::shared_ptr<UsbInterfaceEntry> childInterface(int number) override
    {
        return service_->childInterface(number);
    }
    UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) override
    {
        // The real service always gets this callback, even when the caller gave none, so that an
        // unplug is recorded either way; hence the test of `interest` before the call. Other
        // messages are forwarded without being recorded. The callback uses this wrapper, which
        // must therefore outlive the messages.
        auto device = service_->openExclusive([this, interest = std::move(interest)](std::uint32_t message) {
            if (message == serviceIsTerminated) {
                ReplayCommand command;
                command.kind = ReplayCommand::Kind::unplug;
                recorder_.record(std::move(command));
            }
            if (interest) interest(message);
        });
        if (!device) return device.error();
        return std::unique_ptr<UsbDevice>(
            std::make_unique<RecordingDevice>(std::move(device.value()), recorder_));
    }

private:
    std::shared_ptr<UsbService> service_;
    StickRecorder& recorder_;
};

// The start of the chain: services, devices, interfaces and pipes reached through this host are
// each wrapped in turn. The real host is borrowed, not owned.
class RecordingHost final : public UsbHost {
public:
    RecordingHost(UsbHost& host, StickRecorder& recorder)
        : host_(host)
        , recorder_(recorder)
    {
    }
    SerialQueue& queue() override { return host_.queue(); }
    std::optional<UsbError> startNotifications() override { return host_.startNotifications(); }
    IOReturn addArrivalNotification(std::function<void(ServiceList)> arrivals, ServiceList& attached) override
    {
        const IOReturn result = host_.addArrivalNotification(
            [this, arrivals = std::move(arrivals)](ServiceList services) {
                // This loop must come before wrapAll, which moves the list away. It also puts the
                // plug command ahead of whatever the arrival handler sets off.
                for (const auto& service : services) {
                    if (isStick(*service)) {
                        ReplayCommand command;
                        command.kind = ReplayCommand::Kind::plug;
                        recorder_.record(std::move(command));
                    }
                }
                arrivals(wrapAll(std::move(services)));
            },
            attached);
        // Devices that were already attached are wrapped like later arrivals, but no plug command
        // is recorded for them here.
        attached = wrapAll(std::move(attached));
        return result;
    }
    UsbResult<ServiceList> attachedDevices() override
    {
        auto services = host_.attachedDevices();
        if (!services) return services.error();
        return wrapAll(std::move(services.value()));
    }

private:
    // Both the vendor and the device class must match; the product ID is not looked at. Services
    // that fail the test are still wrapped, they just record no plug.
    static bool isStick(const UsbService& service)
    {
        return service.vendorID() == StickID::vendorID
            && service.deviceClass() == StickID::deviceClassVendorSpecific;
    }
    ServiceList wrapAll(ServiceList services)
    {
        for (auto& service : services)
            service = std::make_shared<RecordingService>(std::move(service), recorder_);
        return services;
    }

    UsbHost& host_;
    StickRecorder& recorder_;
};

} // namespace

// An existing file at the path is emptied. On failure the result is null and `problem` says why;
// on success `problem` is left alone.
std::unique_ptr<StickRecorder> StickRecorder::open(const std::string& path, std::string& problem)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        problem = "cannot write the recording " + path;
        return nullptr;
    }
    std::fputs("# Kelvora Arcade stick recording: <delay-ms> <command> [arguments]\n", file);
    std::fflush(file);
    return std::unique_ptr<StickRecorder>(new StickRecorder(file));
}

// Commands still waiting in early_ are dropped here, since only begin writes them out.
StickRecorder::~StickRecorder()
{
    if (file_) std::fclose(file_);
}

// The returned host refers to both `host` and this recorder, so it must be destroyed before either
// of them.
std::unique_ptr<UsbHost> StickRecorder::wrap(UsbHost& host)
{
    return std::make_unique<RecordingHost>(host, *this);
}

// Starts the recording's clock and writes what was recorded before it. Further calls do nothing,
// so they cannot reset last_ and distort the next delay.
void StickRecorder::begin()
{
    std::lock_guard lock(mutex_);
    if (begun_) return;
    begun_ = true;
    last_ = Clock::now();
    for (auto& command : early_) {
        // Early commands carry no time of their own, so they are written in order of arrival with
        // no delay between them.
        command.delayMs = 0;
        std::fputs((ReplayScript::format(command) + "\n").c_str(), file_);
    }
    early_.clear();
    std::fflush(file_);
}

void StickRecorder::record(ReplayCommand command)
{
    // Read before taking the lock, so that waiting for another thread does not count towards the
    // delay.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!begun_) {
        early_.push_back(std::move(command));
        return;
    }
    write(std::move(command), now);
}

// The caller must hold mutex_, which guards last_ and the file.
void StickRecorder::write(ReplayCommand command, Clock::time_point at)
{
    // Delays are whole milliseconds; the remainder carries into the next line so no drift builds up.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - last_);
    // `at` can lie before last_, because record reads the clock before it locks; such a delay is
    // written as 0.
    command.delayMs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    // Advances by the whole milliseconds written, not to `at`: commands at 10.7 and 21.5 ms get
    // delays of 10 and 11, and last_ stands at 21.
    last_ += elapsed;
    std::fputs((ReplayScript::format(command) + "\n").c_str(), file_);
    // Flushed line by line, so that a program that dies keeps the lines recorded so far.
    std::fflush(file_);
}

} // namespace kelvora
