// The emulated stick: plugging and unplugging it in umockdev's testbed, a pty as its device node, and
// what tests script and read back. Its usbdevfs answers are in EmulatedStickUsbdevfs.cpp.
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

// The preload answers libc's ioctl() for every /dev node opened after the testbed exists; the pty
// needs the kernel's own.
int kernelIoctl(int fd, unsigned long request, void* argument)
{
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}

// The search goes on behind the inserted text, so a replacement that contains the searched text,
// or equals it as on the first plug, is not replaced again and the loop ends. The searched text
// must not be empty, since an empty string is found at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

EmulatedStick::EmulatedStick(bool plugged)
{
    // Opening a pty slave can make it the process's controlling terminal, and its hang-up would then
    // stop the test.
    std::signal(SIGHUP, SIG_IGN);
    // The order matters: plug() adds to the testbed and attaches the handler to the node, so both
    // must exist and the signal must be connected before it runs. The signal keeps this pointer,
    // so the object must stay where it is.
    testbed_ = umockdev_testbed_new();
    // The returned string belongs to the caller, so it is copied and then freed.
    char* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    handler_ = umockdev_ioctl_base_new();
    handlerId_ = g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(handleIoctlThunk), this);
    if (plugged) plug();
}

// The host that uses the node should be gone before this runs, because its ioctls work on the
// queues emptied here. Each queued transfer still holds umockdev references, which are dropped
// before the testbed goes.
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
    // The macro must be a quoted string, as it is joined to the file name at compile time. A file
    // that cannot be opened gives an empty record, not an error.
    std::ifstream file(KELVORA_FIXTURES_DIR "/arcade-stick.umockdev");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The caller holds mutex_. Makes a new pty, links the usbfs path inside the testbed to its slave
// end and attaches the ioctl handler to that path. Throws if a step fails.
void EmulatedStick::makeNodeLocked(int deviceNumber)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", deviceNumber);
    // O_NONBLOCK keeps the later XON and XOFF writes, made while mutex_ is held, from blocking.
    // O_NOCTTY keeps the pty from becoming the controlling terminal.
    master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) throw std::runtime_error("cannot open /dev/ptmx");
    // Passing zero to TIOCSPTLCK unlocks the slave, which cannot be opened before that. TIOCGPTN
    // then gives its number: 5 means /dev/pts/5.
    int unlock = 0;
    unsigned int number = 0;
    if (kernelIoctl(master_, TIOCSPTLCK, &unlock) != 0 || kernelIoctl(master_, TIOCGPTN, &number) != 0)
        throw std::runtime_error("cannot set up the pty");
    const std::string slave = "/dev/pts/" + std::to_string(number);
    slave_ = slave;
    // Needs slave_ to be set. It carries an earlier setOpenDenied() over to the new pty.
    applyNodeModeLocked();
    // libusb polls usbfs nodes for POLLOUT: a pty's slave is writable until XOFF stops it.
    const std::string path = root_ + node;
    const std::string folder = path.substr(0, path.rfind('/'));
    g_mkdir_with_parents(folder.c_str(), 0755);
    // symlink() fails if the path already exists, so a leftover is removed first.
    unlink(path.c_str());
    if (symlink(slave.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot make the device node");
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node, handler_, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // A new pty is writable, so ready_ has to say so. With nothing to reap, the update below then
    // sees a change and sends XOFF; a false kept from the previous node would suppress it and
    // leave the node polling ready.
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
        // The counter starts at 1, so the first plug gets 2, the number in the fixture.
        ++deviceNumber_;
        const int number = deviceNumber_;
        makeNodeLocked(number);
        char devnum[16];
        std::snprintf(devnum, sizeof devnum, "%03d", number);
        record = fixtureRecord();
        // The node is the pty link made above: the record must not make a file of its own there.
        record = replaceAll(record, "N: bus/usb/001/002\n", "");
        // The number appears in several forms. For device 3 the path and DEVNUM take 003, the
        // devnum attribute takes 3, and the minor number is one less, 2.
        record = replaceAll(record, "/dev/bus/usb/001/002", std::string("/dev/bus/usb/001/") + devnum);
        record = replaceAll(record, "DEVNUM=002", std::string("DEVNUM=") + devnum);
        record = replaceAll(record, "devnum=2\\n", "devnum=" + std::to_string(number) + "\\n");
        record = replaceAll(record, "MINOR=1", "MINOR=" + std::to_string(number - 1));
        record = replaceAll(record, "dev=189:1\\n", "dev=189:" + std::to_string(number - 1) + "\\n");
        // Set before the record is added, because a claim made on the arrival would otherwise get
        // ENODEV.
        plugged_ = true;
    }
    // Done without the lock: a host that reacts to the arrival sends ioctls, and handleIoctl()
    // takes mutex_.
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

// The caller holds mutex_ and notifies afterwards. Waiting reads become reapable with an error and
// no data, so libusb can still collect them after the node has hung up.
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
    // The event goes out while the record still exists; the record is removed after it.
    umockdev_testbed_uevent(testbed_, sysPath().c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath().c_str());
}

void EmulatedStick::depart()
{
    {
        std::lock_guard lock(mutex_);
        // The flag alone changes: pendingIn_ and master_ stay as they are, so no waiting read
        // fails and the node does not hang up.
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
        // If a read is waiting, matchLocked() finishes it at once; otherwise the answer stays
        // queued for the next read.
        answers_.push_back(Answer {0, std::move(bytes)});
        matchLocked();
    }
    changed_.notify_all();
}

void EmulatedStick::failRead(int errnoValue)
{
    {
        std::lock_guard lock(mutex_);
        // Callers pass the positive errno. It is stored negated, the form a URB status has: EPIPE
        // becomes -EPIPE.
        answers_.push_back(Answer {-errnoValue, {}});
        matchLocked();
    }
    changed_.notify_all();
}

void EmulatedStick::setOpenDenied(bool denied)
{
    std::lock_guard lock(mutex_);
    openDenied_ = denied;
    applyNodeModeLocked();
}

void EmulatedStick::applyNodeModeLocked()
{
    // Changes the pty itself, not the link to it. Before the first plug there is no pty, and the
    // setting just waits in openDenied_.
    if (!slave_.empty()) chmod(slave_.c_str(), openDenied_ ? 0000 : 0620);
}

void EmulatedStick::setClaimBusy(bool busy)
{
    std::lock_guard lock(mutex_);
    // Read when a claim is requested; a claim already granted is not taken back.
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
        // The condition runs unlocked because it usually calls getters such as writes(), which
        // lock the same non-recursive mutex. An event that falls between the check and the wait is
        // missed by the wait, which costs at most the 20 ms slice.
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        // Re-checked on every device event and a few times a second for conditions outside the device.
        if (changed_.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
                == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            // One last check, so a condition that came true during the final slice still counts.
            return condition();
        }
    }
}

} // namespace corvane::testing
