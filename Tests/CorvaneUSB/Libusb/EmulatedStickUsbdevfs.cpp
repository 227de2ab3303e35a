// The emulated stick's usbdevfs answers for libusb: a scripted IN endpoint, and the device node (a pty)
// polling ready only while a transfer is waiting to be reaped.
#include "EmulatedStick.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

// Software flow control: XOFF written to the master end stops output on the slave, so it no longer
// polls writable, and XON starts it again.
constexpr char xon = 0x11;
constexpr char xoff = 0x13;
// USBDEVFS_CAP_REAP_AFTER_DISCONNECT tells libusb that it may go on reaping after an unplug, which
// is how it collects the transfers failed by hangUpLocked().
constexpr std::uint32_t capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
    | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

void writeAt(UMockdevIoctlData* data, std::size_t offset, const void* bytes, std::size_t length)
{
    // The cast is there because the update call takes a non-const pointer.
    umockdev_ioctl_data_update(
        data, offset, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<gint>(length));
}

} // namespace

// Copying an Urb takes no new references, so among its copies just one may be released. The buffer
// is null for a transfer without data, and clearing both pointers makes a second call on the same
// object harmless.
void EmulatedStick::releaseUrb(Urb& urb)
{
    if (urb.buffer) umockdev_ioctl_data_unref(urb.buffer);
    if (urb.urb) umockdev_ioctl_data_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
}

void EmulatedStick::matchLocked()
{
    // Oldest read with oldest answer, until one queue runs out. What is left waits for the next
    // submit or the next scripted answer.
    while (!pendingIn_.empty() && !answers_.empty()) {
        Urb urb = pendingIn_.front();
        pendingIn_.pop_front();
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        urb.status = answer.status;
        const auto* submitted = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
        // A report is cut to the size of the read: 18 bytes into a 64-byte buffer give 18, into a
        // 10-byte buffer 10, and the rest is dropped. A fault has no bytes and gives 0.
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
    // Writes on a change of state alone, and not after a hang-up, when there is no master to write
    // to.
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
    // Every case ends here, once. Readiness is set before the lock goes, so the node polls
    // correctly when the client resumes. Completing comes after the unlock because the client may
    // send its next ioctl right away, so no case may touch shared state after calling this.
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
        // Absence is checked before the busy flag, so a departed stick gives ENODEV even while
        // busy is set. Refused claims are not counted.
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
        // ENODATA means that no kernel driver is bound to the interface.
        return answer(-1, ENODATA);
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* command
            = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_ioctl), nullptr);
        // Copied out before the unref, since command->data must not be read after it.
        const int code = reinterpret_cast<const usbdevfs_ioctl*>(command->data)->ioctl_code;
        umockdev_ioctl_data_unref(command);
        // USBDEVFS_CONNECT asks for the kernel's driver to be bound again. Other wrapped requests
        // get ENODATA, as if no driver were there.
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
        // The references taken here outlive this call: they stay with the queued Urb until it is
        // reaped or the stick is destroyed.
        Urb urb;
        urb.urb = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
        const auto* submitted = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
        urb.endpoint = submitted->endpoint;
        if (submitted->buffer_length > 0)
            urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                static_cast<std::size_t>(submitted->buffer_length), nullptr);
        // The top bit of an endpoint address gives the direction: 0x81 is IN and waits for a
        // scripted answer, 0x01 is OUT and finishes at once with its full length.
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
        // Finished transfers are handed out first, even after an unplug. Once none are left,
        // EAGAIN means try later and ENODEV means the device is gone.
        if (reapable_.empty()) return answer(-1, plugged_ ? EAGAIN : ENODEV);
        Urb urb = reapable_.front();
        reapable_.pop_front();
        writeAt(urb.urb, offsetof(usbdevfs_urb, status), &urb.status, sizeof urb.status);
        writeAt(urb.urb, offsetof(usbdevfs_urb, actual_length), &urb.actualLength, sizeof urb.actualLength);
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
        // The client gets back the address of its own URB, by which libusb finds the transfer. The
        // status and length were written into that URB first, and the references are dropped last.
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
        umockdev_ioctl_data_unref(pointer);
        releaseUrb(urb);
        return answer(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
        // Here the argument itself is the client's URB address, so it is compared as a number and
        // not followed.
        const auto address = *reinterpret_cast<const unsigned long*>(argument->data);
        for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
            if (it->urb->client_addr != address) continue;
            // Copied before erase(), which invalidates the iterator.
            Urb urb = *it;
            pendingIn_.erase(it);
            // The status the kernel gives a cancelled URB. The transfer still has to be reaped, so
            // it moves to the other queue.
            urb.status = -ENOENT;
            urb.actualLength = 0;
            reapable_.push_back(urb);
            ++discards_;
            return answer(0, 0);
        }
        // The transfer is no longer pending, for instance because it finished before the cancel
        // arrived; it is not counted as a discard.
        return answer(-1, EINVAL);
    }
    default:
        return answer(-1, ENOTTY);
    }
}

} // namespace corvane::testing
