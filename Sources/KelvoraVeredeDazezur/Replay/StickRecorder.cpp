// The recording host: thin wrappers around each USB object that note the IN traffic of the stick.
#include "StickRecorder.h"

#include <CorvaneCore/StickID.h>

#include <KelvoraVeredeDazezur/Page/Log.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvora {

using namespace corvane;

namespace {

class RecordingPipe final : public UsbPipe {
public:
    RecordingPipe(std::unique_ptr<UsbPipe> pipe, StickRecorder& recorder)
        : pipe_(std::move(pipe))
        , recorder_(recorder)
    {
    }
    std::uint8_t address() const override { return pipe_->address(); }
    UsbResult<void> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override
    {
        if (!(pipe_->address() & 0x80)) return pipe_->enqueue(buffer, std::move(completion));
        return pipe_->enqueue(
            buffer, [this, buffer, completion = std::move(completion)](UsbStatus status, std::size_t count) {
                // An aborted read is the host ending the claim itself, not something the stick sent.
                if (status == UsbErrorCode::success) {
                    ReplayCommand command;
                    command.kind = ReplayCommand::Kind::report;
                    command.bytes.assign(buffer.begin(), buffer.begin() + std::min(count, buffer.size()));
                    recorder_.record(std::move(command)); // an empty read too: it counts as a report
                } else if (status != UsbErrorCode::aborted) {
                    ReplayCommand command;
                    command.kind = ReplayCommand::Kind::fail;
                    command.code = status;
                    recorder_.record(std::move(command));
                }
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

class RecordingDevice final : public UsbDevice {
public:
    RecordingDevice(std::unique_ptr<UsbDevice> device, StickRecorder& recorder)
        : device_(std::move(device))
        , recorder_(recorder)
    {
    }
    UsbResult<void> configure(int value, bool matchInterfaces) override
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

class RecordingHost final : public UsbHost {
public:
    RecordingHost(UsbHost& host, StickRecorder& recorder)
        : host_(host)
        , recorder_(recorder)
    {
    }
    SerialQueue& queue() override { return host_.queue(); }
    UsbResult<void> startNotifications() override { return host_.startNotifications(); }
    UsbResult<ServiceList> addArrivalNotification(std::function<void(ServiceList)> arrivals) override
    {
        auto attached
            = host_.addArrivalNotification([this, arrivals = std::move(arrivals)](ServiceList services) {
                  for (const auto& service : services) {
                      if (isStick(*service)) {
                          ReplayCommand command;
                          command.kind = ReplayCommand::Kind::plug;
                          recorder_.record(std::move(command));
                      }
                  }
                  arrivals(wrapAll(std::move(services)));
              });
        if (!attached) return attached.error();
        return wrapAll(std::move(attached.value()));
    }
    UsbResult<ServiceList> attachedDevices() override
    {
        auto services = host_.attachedDevices();
        if (!services) return services.error();
        return wrapAll(std::move(services.value()));
    }

private:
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

namespace {

std::string reason(int error)
{
    return std::system_category().message(error); // strerror's text, without its shared buffer
}

// Goes on after a partial write, which a signal can cause, so that a full disk shows as the errno of
// the write after it. Returns 0 or that errno; `done` counts the bytes that went out either way.
int writeAll(int fd, std::string_view text, std::size_t& done)
{
    done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) return EIO; // a write(2) that takes nothing and says nothing would loop forever
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

constexpr std::string_view heading = "# Kelvora Arcade stick recording: <delay-ms> <command> [arguments]\n";

} // namespace

OpenResult<StickRecorder> StickRecorder::open(const std::string& path)
{
    // No O_TRUNC: the file is emptied below, once it is known to be one that a recording may replace.
    // O_NONBLOCK keeps a pipe nobody reads from holding up start-up (it fails with ENXIO instead), and
    // later keeps a slow reader from holding up the stick's queue: a pipe that is full stops the
    // recording like a full disk. A regular file ignores it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    const auto fail = [&](const std::string& why) -> OpenResult<StickRecorder> {
        if (fd >= 0) ::close(fd);
        return "cannot record to " + Log::quoted(path) + ": " + why;
    };
    if (fd < 0) {
        const int error = errno;
        struct stat target { };
        if (error == ENXIO && ::stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode))
            return fail(reason(error) + " (nothing reads the pipe)");
        return fail(reason(error));
    }
    struct stat target { };
    if (::fstat(fd, &target) != 0) return fail(reason(errno));
    const bool regular = S_ISREG(target.st_mode);
    // A block device takes writes too, but a recording over a disk would destroy it.
    if (!regular && !S_ISFIFO(target.st_mode) && !S_ISCHR(target.st_mode))
        return fail("not a regular file, a pipe or a character device");
    if (regular && ::ftruncate(fd, 0) != 0) return fail(reason(errno));
    // The heading is written here so a target that takes no data at all (a full disk, /dev/full) is
    // reported before anything starts, not as a recording that stopped at once.
    std::size_t done = 0;
    if (const int error = writeAll(fd, heading, done)) {
        if (regular) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, 0); // it held nothing but the heading
        }
        return fail(reason(error));
    }
    return std::unique_ptr<StickRecorder>(new StickRecorder(fd, regular, heading.size()));
}

StickRecorder::StickRecorder(int fd, bool regular, std::uint64_t size)
    : fd_(fd)
    , regular_(regular)
    , whole_(size)
{
}

StickRecorder::~StickRecorder()
{
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<UsbHost> StickRecorder::wrap(UsbHost& host)
{
    return std::make_unique<RecordingHost>(host, *this);
}

void StickRecorder::begin()
{
    std::lock_guard lock(mutex_);
    if (begun_) return;
    begun_ = true;
    last_ = Clock::now();
    // For whoever reads the file: the lines above replay in one burst as the page loads.
    if (fd_ >= 0) writeLine("# the page's first load: delays count from here\n");
}

void StickRecorder::record(ReplayCommand command)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    if (!begun_) {
        // A replay's first delay counts from the page's first finished load, and what the stick sent
        // before it (the claim's first reports, an unplug and plug while the page was still loading)
        // has no place on that time line: it is written at once with delay 0. A replay then sends it
        // all as the page loads, which leaves the bridge in the state the stick had left it in when
        // the page could first see it; a recording whose page never loaded replays the same way.
        command.delayMs = 0;
    } else {
        // Whole milliseconds; the remainder carries into the next line so no drift builds up. A pause
        // longer than a replay allows is shortened to the longest one, so the file still replays.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
        command.delayMs = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
            elapsed.count(), 0, static_cast<std::int64_t>(ReplayScript::maxDelayMs)));
        last_ += elapsed;
    }
    writeLine(ReplayScript::format(command) + "\n");
}

void StickRecorder::writeLine(const std::string& line)
{
    std::size_t done = 0;
    const int error = writeAll(fd_, line, done);
    if (error == 0) {
        whole_ += line.size();
        return;
    }
    // Half a line would make the whole file fail to parse; cut it back to the last whole line. A pipe
    // cannot be cut back, but it takes a line shorter than PIPE_BUF whole or not at all. Should the
    // cut itself fail, nothing more can be done about it.
    if (done > 0 && regular_) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(whole_));
    }
    stop(error);
}

void StickRecorder::stop(int error)
{
    // Once: retrying would only log the same reason again, or leave a gap a replay would not show.
    ::close(fd_);
    fd_ = -1;
    Log::line("recording stopped: " + reason(error));
}

} // namespace kelvora
