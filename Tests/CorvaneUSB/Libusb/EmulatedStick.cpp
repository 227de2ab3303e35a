// The emulated stick: usbdevfs answers for libusb, a scripted IN endpoint, and a pty as the device node
// so that the node polls ready only while a transfer is waiting to be reaped.
#include "EmulatedStick.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#ifndef KELVORA_FIXTURES_DIR
#error "KELVORA_FIXTURES_DIR must name the fixtures folder"
#endif

namespace corvane::testing {

namespace {

constexpr char xon = 0x11;
constexpr char xoff = 0x13;
constexpr std::uint32_t capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
    | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The preload answers libc's ioctl() for every /dev node opened after the testbed exists; the pty
// needs the kernel's own.
int kernelIoctl(int fd, unsigned long request, void* argument)
{
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void writeAt(UMockdevIoctlData* data, std::size_t offset, const void* bytes, std::size_t length)
{
    umockdev_ioctl_data_update(
        data, offset, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<gint>(length));
}

} // namespace

EmulatedStick::EmulatedStick(bool plugged)
{
    // Opening a pty slave can make it the process's controlling terminal, and its hang-up would then
    // stop the test.
    std::signal(SIGHUP, SIG_IGN);
    testbed_ = umockdev_testbed_new();
    char* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    handler_ = umockdev_ioctl_base_new();
    handlerId_ = g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(handleIoctlThunk), this);
    if (plugged) plug();
}

EmulatedStick::~EmulatedStick()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& urb : pendingIn_)
            releaseUrb(urb);
        for (auto& urb : reapable_)
            releaseUrb(urb);
        pendingIn_.clear();
        reapable_.clear();
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    g_signal_handler_disconnect(handler_, handlerId_);
    g_object_unref(handler_);
    g_object_unref(testbed_); // removes the testbed folder
}

bool EmulatedStick::inMockEnvironment() { return umockdev_in_mock_environment(); }

std::string EmulatedStick::fixtureRecord()
{
    std::ifstream file(KELVORA_FIXTURES_DIR "/arcade-stick.umockdev");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void EmulatedStick::makeNodeLocked(int deviceNumber)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", deviceNumber);
    master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) throw std::runtime_error("cannot open /dev/ptmx");
    int unlock = 0;
    unsigned int number = 0;
    if (kernelIoctl(master_, TIOCSPTLCK, &unlock) != 0 || kernelIoctl(master_, TIOCGPTN, &number) != 0)
        throw std::runtime_error("cannot set up the pty");
    const std::string slave = "/dev/pts/" + std::to_string(number);
    // libusb polls usbfs nodes for POLLOUT: a pty's slave is writable until XOFF stops it.
    const std::string path = root_ + node;
    const std::string folder = path.substr(0, path.rfind('/'));
    g_mkdir_with_parents(folder.c_str(), 0755);
    unlink(path.c_str());
    if (symlink(slave.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot make the device node");
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node, handler_, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    ready_ = true;
    updateReadinessLocked();
}

void EmulatedStick::plug()
{
    std::string record;
    {
        std::lock_guard lock(mutex_);
        // A node left open by depart() hangs up now, as the kernel's would have long before.
        if (master_ >= 0) close(master_);
        master_ = -1;
        ++deviceNumber_;
        const int number = deviceNumber_;
        makeNodeLocked(number);
        char devnum[16];
        std::snprintf(devnum, sizeof devnum, "%03d", number);
        record = fixtureRecord();
        // The node is the pty link made above: the record must not make a file of its own there.
        record = replaceAll(record, "N: bus/usb/001/002\n", "");
        record = replaceAll(record, "/dev/bus/usb/001/002", std::string("/dev/bus/usb/001/") + devnum);
        record = replaceAll(record, "DEVNUM=002", std::string("DEVNUM=") + devnum);
        record = replaceAll(record, "devnum=2\\n", "devnum=" + std::to_string(number) + "\\n");
        record = replaceAll(record, "MINOR=1", "MINOR=" + std::to_string(number - 1));
        record = replaceAll(record, "dev=189:1\\n", "dev=189:" + std::to_string(number - 1) + "\\n");
        plugged_ = true;
    }
    addRecord(record);
}

void EmulatedStick::addRecord(const std::string& record)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

void EmulatedStick::hangUpLocked()
{
    for (auto& urb : pendingIn_) {
        urb.status = -ESHUTDOWN;
        urb.actualLength = 0;
        reapable_.push_back(urb);
    }
    pendingIn_.clear();
    if (master_ >= 0) close(master_); // the slave end hangs up: POLLERR for libusb
    master_ = -1;
    plugged_ = false;
}

void EmulatedStick::unplug()
{
    {
        std::lock_guard lock(mutex_);
        hangUpLocked();
    }
    changed_.notify_all();
    umockdev_testbed_uevent(testbed_, sysPath().c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath().c_str());
}

void EmulatedStick::depart()
{
    {
        std::lock_guard lock(mutex_);
        plugged_ = false;
    }
    changed_.notify_all();
    umockdev_testbed_uevent(testbed_, sysPath().c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath().c_str());
}

void EmulatedStick::sendReport(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(Answer {0, std::move(bytes)});
        matchLocked();
    }
    changed_.notify_all();
}

void EmulatedStick::failRead(int errnoValue)
{
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(Answer {-errnoValue, {}});
        matchLocked();
    }
    changed_.notify_all();
}

void EmulatedStick::setClaimBusy(bool busy)
{
    std::lock_guard lock(mutex_);
    claimBusy_ = busy;
}

std::vector<EmulatedStick::Write> EmulatedStick::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

int EmulatedStick::claims() const
{
    std::lock_guard lock(mutex_);
    return claims_;
}

int EmulatedStick::releases() const
{
    std::lock_guard lock(mutex_);
    return releases_;
}

int EmulatedStick::driverReconnects() const
{
    std::lock_guard lock(mutex_);
    return reconnects_;
}

std::vector<std::uint8_t> EmulatedStick::clearedHalts() const
{
    std::lock_guard lock(mutex_);
    return clearedHalts_;
}

int EmulatedStick::pendingInTransfers() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(pendingIn_.size());
}

int EmulatedStick::discards() const
{
    std::lock_guard lock(mutex_);
    return discards_;
}

bool EmulatedStick::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard) const
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::unique_lock lock(mutex_);
    while (true) {
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        // Re-checked on every device event and a few times a second for conditions outside the device.
        if (changed_.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
                == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return condition();
        }
    }
}

void EmulatedStick::releaseUrb(Urb& urb)
{
    if (urb.buffer) umockdev_ioctl_data_unref(urb.buffer);
    if (urb.urb) umockdev_ioctl_data_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
}

void EmulatedStick::matchLocked()
{
    while (!pendingIn_.empty() && !answers_.empty()) {
        Urb urb = pendingIn_.front();
        pendingIn_.pop_front();
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        urb.status = answer.status;
        const auto* submitted = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
        const std::size_t length
            = std::min(answer.bytes.size(), static_cast<std::size_t>(std::max(submitted->buffer_length, 0)));
        if (length > 0 && urb.buffer) writeAt(urb.buffer, 0, answer.bytes.data(), length);
        urb.actualLength = static_cast<int>(length);
        reapable_.push_back(urb);
    }
    updateReadinessLocked();
}

void EmulatedStick::updateReadinessLocked()
{
    const bool ready = !reapable_.empty();
    if (ready == ready_ || master_ < 0) return;
    ready_ = ready;
    const char control = ready ? xon : xoff;
    [[maybe_unused]] const auto written = write(master_, &control, 1);
}

int EmulatedStick::handleIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<EmulatedStick*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedStick::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    std::unique_lock lock(mutex_);
    auto answer = [&](long result, int error) {
        updateReadinessLocked();
        lock.unlock();
        changed_.notify_all();
        umockdev_ioctl_client_complete(client, result, error);
        return true;
    };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr);
        writeAt(value, 0, &capabilities, sizeof capabilities);
        umockdev_ioctl_data_unref(value);
        return answer(0, 0);
    }
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
        if (!plugged_) return answer(-1, ENODEV);
        if (claimBusy_) return answer(-1, EBUSY);
        ++claims_;
        return answer(0, 0);
    case USBDEVFS_RELEASEINTERFACE:
        ++releases_;
        return answer(0, 0);
    case USBDEVFS_SETCONFIGURATION:
        return answer(0, 0);
    case USBDEVFS_GETDRIVER:
        return answer(-1, ENODATA);
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* command
            = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_ioctl), nullptr);
        const int code = reinterpret_cast<const usbdevfs_ioctl*>(command->data)->ioctl_code;
        umockdev_ioctl_data_unref(command);
        if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            ++reconnects_;
            return answer(0, 0);
        }
        return answer(-1, ENODATA);
    }
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned int), nullptr);
        clearedHalts_.push_back(
            static_cast<std::uint8_t>(*reinterpret_cast<const unsigned int*>(value->data)));
        umockdev_ioctl_data_unref(value);
        return answer(0, 0);
    }
    case USBDEVFS_SUBMITURB: {
        if (!plugged_) return answer(-1, ENODEV);
        Urb urb;
        urb.urb = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
        const auto* submitted = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
        urb.endpoint = submitted->endpoint;
        if (submitted->buffer_length > 0)
            urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                static_cast<std::size_t>(submitted->buffer_length), nullptr);
        if (urb.endpoint & 0x80) {
            pendingIn_.push_back(urb);
            matchLocked();
        } else {
            const auto* bytes = urb.buffer ? urb.buffer->data : nullptr;
            writes_.push_back(Write {urb.endpoint,
                std::vector<std::uint8_t>(bytes, bytes + std::max(submitted->buffer_length, 0))});
            urb.actualLength = submitted->buffer_length;
            reapable_.push_back(urb);
        }
        return answer(0, 0);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        if (reapable_.empty()) return answer(-1, plugged_ ? EAGAIN : ENODEV);
        Urb urb = reapable_.front();
        reapable_.pop_front();
        writeAt(urb.urb, offsetof(usbdevfs_urb, status), &urb.status, sizeof urb.status);
        writeAt(urb.urb, offsetof(usbdevfs_urb, actual_length), &urb.actualLength, sizeof urb.actualLength);
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
        umockdev_ioctl_data_unref(pointer);
        releaseUrb(urb);
        return answer(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
        const auto address = *reinterpret_cast<const unsigned long*>(argument->data);
        for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
            if (it->urb->client_addr != address) continue;
            Urb urb = *it;
            pendingIn_.erase(it);
            urb.status = -ENOENT;
            urb.actualLength = 0;
            reapable_.push_back(urb);
            ++discards_;
            return answer(0, 0);
        }
        return answer(-1, EINVAL);
    }
    default:
        return answer(-1, ENOTTY);
    }
}

} // namespace corvane::testing
