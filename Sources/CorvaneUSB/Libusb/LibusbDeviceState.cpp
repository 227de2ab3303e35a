// The transfer state machine of an opened libusb device: submit, cancel, complete, hold back the
// transfers of a device that vanished, and release and close once nothing is in flight.
#include "LibusbDeviceState.h"

#include <cstdio>

#include "LibusbHostCodes.h"

namespace corvane {

using DeviceState = LibusbHost::Core::DeviceState;
using Transfer = LibusbHost::Core::Transfer;

// Each transfer goes from submit into inFlight, comes back through transferCallback on libusb's
// side, and is finished by transferFinished on the queue, which answers its completion or moves it
// to held when the device is gone. destroyInterface and destroy only set wishes, answer held and
// request cancellation; finishIfIdle carries the wishes out once inFlight is empty, and finishNow
// does so when the grace period ends first.
void DeviceState::deliverTerminated()
{
    if (terminated || closeWanted) return;
    terminated = true;
    if (interest) interest(serviceIsTerminated);
}

void DeviceState::hold(TransferCompletion completion)
{
    // destroy has already emptied held by now, so a completion added to it would never be
    // answered.
    if (closeWanted) {
        core->post([completion = std::move(completion)] { completion(UsbErrorCode::aborted, 0); });
        return;
    }
    // Stored before the message goes out, so that a handler that calls destroy at once finds it in
    // held and answers it.
    held.push_back(std::move(completion));
    deliverTerminated();
}

void DeviceState::cancelAll()
{
    // Cancelling is only a request: the entries stay in the map until transferFinished removes
    // them.
    for (auto& [key, transfer] : inFlight) {
        // One that libusb has handed back already only waits for its turn on the queue.
        if (!transfer->finished) libusb_cancel_transfer(transfer->raw);
    }
}

void DeviceState::answerHeld()
{
    // Posted, not called, so no completion runs in the middle of destroy or destroyInterface.
    for (auto& completion : held)
        core->post([completion = std::move(completion)] { completion(UsbErrorCode::aborted, 0); });
    held.clear();
}

void DeviceState::destroyInterface()
{
    if (closed) return;
    releaseWanted = true;
    answerHeld();
    cancelAll();
    // Releases now if idle; otherwise the last transferFinished does it. The handle stays open,
    // since closeWanted is untouched.
    finishIfIdle();
}

void DeviceState::destroy()
{
    if (closeWanted) return;
    closeWanted = true;
    releaseWanted = true;
    answerHeld();
    cancelAll();
    if (!inFlight.empty()) {
        // The weak pointer lets a device that closes in time go away before the timer fires.
        core->postAfter(cancelGrace, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->finishNow();
        });
    }
    finishIfIdle();
}

void DeviceState::finishIfIdle()
{
    if (!inFlight.empty() || closed) return;
    if (releaseWanted && claimed) {
        libusb_release_interface(handle, claimedInterface); // gives the kernel's driver the stick back
        claimed = false;
    }
    if (closeWanted) {
        // The entry in core->open may be the last owner, and erasing it would otherwise destroy
        // this object mid-call.
        auto self = shared_from_this();
        libusb_close(handle);
        handle = nullptr;
        closed = true;
        std::erase(core->open, self);
    }
}

void DeviceState::finishNow()
{
    if (closed) return;
    auto self = shared_from_this();
    // forceClose destroys the Transfer records, so their completions are moved out first and
    // called once the device is closed.
    std::vector<TransferCompletion> stranded;
    for (auto& [key, transfer] : inFlight)
        stranded.push_back(std::move(transfer->completion));
    forceClose();
    std::erase(core->open, self);
    for (auto& completion : stranded)
        completion(UsbErrorCode::aborted, 0);
}

void DeviceState::forceClose()
{
    // Also runs from the destructor, where shared_from_this would throw, so removal from
    // core->open is left to finishNow.
    if (closed || !handle) return;
    if (claimed) libusb_release_interface(handle, claimedInterface);
    claimed = false;
    libusb_close(handle);
    handle = nullptr;
    closed = true;
    for (auto& [key, transfer] : inFlight)
        libusb_free_transfer(transfer->raw);
    inFlight.clear();
}

void DeviceState::transferFinished(Transfer* key, libusb_transfer_status status, int length)
{
    auto self = shared_from_this();
    auto found = inFlight.find(key);
    // finishNow may have freed this transfer while its callback waited on the queue; key is only
    // compared, never dereferenced.
    if (found == inFlight.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    // Removed before the completion runs, so the completion may submit again or destroy the
    // device.
    inFlight.erase(found);
    const std::uint8_t endpoint = transfer->raw->endpoint;
    libusb_free_transfer(transfer->raw);
    TransferCompletion completion = std::move(transfer->completion);
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;

    if (status == LIBUSB_TRANSFER_NO_DEVICE) {
        hold(std::move(completion));
    } else {
        // A halted endpoint stays halted on the device across claims; clear it, as the kernel's
        // drivers do, so that the next claim can read again.
        if (status == LIBUSB_TRANSFER_STALL && !closeWanted) libusb_clear_halt(handle, endpoint);
        completion(LibusbCodes::forTransferStatus(status), count);
    }
    // Comes last: if the completion queued another read, inFlight is not empty and nothing is
    // released.
    finishIfIdle();
}

void LIBUSB_CALL DeviceState::transferCallback(libusb_transfer* raw)
{
    // Runs inside libusb's event handling: only hand over to the queue.
    auto* transfer = static_cast<Transfer*>(raw->user_data);
    // Set before posting, so a cancelAll that runs ahead of the posted work skips this transfer.
    transfer->finished = true;
    transfer->core->post(
        [device = transfer->device, transfer, status = raw->status, length = raw->actual_length] {
            if (auto self = device.lock()) self->transferFinished(transfer, status, length);
        });
}

UsbResult<void> DeviceState::submit(
    std::uint8_t endpoint, std::uint8_t type, std::span<std::uint8_t> buffer, TransferCompletion completion)
{
    if (closeWanted || closed) return UsbError {UsbErrorCode::aborted, "the device has been closed"};
    if (terminated) {
        // The caller sees success, and the completion stays pending until destroy or
        // destroyInterface answers it with aborted.
        hold(std::move(completion));
        return {};
    }
    libusb_transfer* raw = libusb_alloc_transfer(0);
    if (!raw) return LibusbCodes::error(LIBUSB_ERROR_NO_MEM, "cannot make a transfer");
    auto transfer = std::make_unique<Transfer>();
    transfer->raw = raw;
    transfer->completion = std::move(completion);
    transfer->core = core;
    transfer->device = weak_from_this();
    if (type == LIBUSB_TRANSFER_TYPE_BULK)
        libusb_fill_bulk_transfer(raw, handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
            transferCallback, transfer.get(), 0);
    else
        libusb_fill_interrupt_transfer(raw, handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
            transferCallback, transfer.get(), 0);
    const int result = libusb_submit_transfer(raw);
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        // Gone between two transfers: the same as a transfer that failed for it.
        libusb_free_transfer(raw);
        hold(std::move(transfer->completion));
        return {};
    }
    // Here the completion is dropped uncalled; the returned error is the caller's only answer.
    if (result != LIBUSB_SUCCESS) {
        libusb_free_transfer(raw);
        char what[48];
        std::snprintf(what, sizeof what, "cannot queue a transfer on endpoint 0x%02x", endpoint);
        return LibusbCodes::error(result, what);
    }
    Transfer* key = transfer.get();
    // The callback may already have run on another thread, but it only posts, and this runs on the
    // queue, so the entry is in place before transferFinished looks for it.
    inFlight.emplace(key, std::move(transfer));
    return {};
}

} // namespace corvane
