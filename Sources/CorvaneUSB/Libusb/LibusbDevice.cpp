// The opened device's objects: configuration and the claim of interface 0, its endpoints, and pipes
// that queue transfers on the device's state.
#include "LibusbDevice.h"

#include <cstdio>
#include <string>

#include "LibusbHostCodes.h"

namespace corvane {

using Core = LibusbHost::Core;

// Turns the bridge's calls into libusb calls on one DeviceState that the device, its interface and
// its pipes share. The path runs from openInterface, which claims interface 0 and copies its
// endpoint descriptors, through copyPipe, which looks an address up in that copy, to enqueue,
// which hands the buffer to submit. The claimed and closeWanted flags live in the shared state, so
// a destroy through the device also stops the pipes from queuing.
LibusbPipe::LibusbPipe(std::shared_ptr<Core::DeviceState> device, EndpointDescriptor endpoint)
    : device_(std::move(device))
    , endpoint_(endpoint)
{
}

UsbResult<void> LibusbPipe::enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion)
{
    // The mask keeps the low two bits, the transfer type: attributes 0x03 give 3, interrupt.
    return device_->submit(
        endpoint_.address, endpoint_.attributes & LIBUSB_TRANSFER_TYPE_MASK, buffer, std::move(completion));
}

LibusbInterface::LibusbInterface(
    std::shared_ptr<Core::DeviceState> device, std::vector<EndpointDescriptor> endpoints)
    : device_(std::move(device))
    , endpoints_(std::move(endpoints))
{
}

UsbResult<std::unique_ptr<UsbPipe>> LibusbInterface::copyPipe(std::uint8_t address)
{
    for (const auto& endpoint : endpoints_) {
        if (endpoint.address != address) continue;
        const int type = endpoint.attributes & LIBUSB_TRANSFER_TYPE_MASK;
        // submit fills every type but bulk as an interrupt transfer, so control and isochronous
        // endpoints have to be turned away here.
        if (type != LIBUSB_TRANSFER_TYPE_INTERRUPT && type != LIBUSB_TRANSFER_TYPE_BULK)
            return UsbError {UsbErrorCode::unsupported, "only interrupt and bulk endpoints are supported"};
        return std::unique_ptr<UsbPipe>(std::make_unique<LibusbPipe>(device_, endpoint));
    }
    char text[40];
    std::snprintf(text, sizeof text, "interface 0 has no endpoint 0x%02x", address);
    return UsbError {UsbErrorCode::notFound, text};
}

void LibusbInterface::destroy() { device_->destroyInterface(); }

LibusbDevice::LibusbDevice(std::shared_ptr<Core::DeviceState> device)
    : device_(std::move(device))
{
}

// A destroy before this is harmless: the state returns early once closeWanted is set.
LibusbDevice::~LibusbDevice() { device_->destroy(); }

UsbResult<void> LibusbDevice::configure(int configurationValue, bool)
{
    if (device_->closeWanted) return UsbError {UsbErrorCode::aborted, "the device has been closed"};
    // libusb refuses to change the configuration while an interface is claimed. If the change then
    // fails, the interface stays unclaimed and the flag says so.
    if (device_->claimed) {
        libusb_release_interface(device_->handle, Core::claimedInterface);
        device_->claimed = false;
    }
    const int result = libusb_set_configuration(device_->handle, configurationValue);
    if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result, "cannot set the configuration");
    return claim();
}

UsbResult<std::unique_ptr<UsbInterface>> LibusbDevice::openInterface(std::shared_ptr<UsbInterfaceEntry> entry)
{
    // The cast gives null for a null entry and for an entry of another class; both end as
    // badArgument.
    auto* libusbEntry = dynamic_cast<LibusbInterfaceEntry*>(entry.get());
    if (!libusbEntry || libusbEntry->number != Core::claimedInterface)
        return UsbError {UsbErrorCode::badArgument, "only interface 0 can be opened"};
    if (device_->closeWanted) return UsbError {UsbErrorCode::aborted, "the device has been closed"};
    // Success does not prove a claim: claim also succeeds when the configuration lacks interface
    // 0, hence the lookup below.
    if (UsbResult<void> claimed = claim(); !claimed) return claimed.error();
    // setting points into this descriptor, so config must live until the endpoints are copied out.
    Core::ConfigRef config = Core::activeConfig(device_->device.get());
    const libusb_interface_descriptor* setting = Core::findInterface(config.get(), Core::claimedInterface);
    if (!setting) return UsbError {UsbErrorCode::notFound, "interface 0 is not in the active configuration"};
    std::vector<EndpointDescriptor> endpoints;
    for (int i = 0; i < setting->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& endpoint = setting->endpoint[i];
        endpoints.push_back(EndpointDescriptor {
            endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize, endpoint.bInterval});
    }
    return std::unique_ptr<UsbInterface>(std::make_unique<LibusbInterface>(device_, std::move(endpoints)));
}

void LibusbDevice::destroy() { device_->destroy(); }

UsbResult<void> LibusbDevice::claim()
{
    // Both configure and openInterface come through here, so a repeated call must not claim twice.
    if (device_->claimed) return {};
    Core::ConfigRef config = Core::activeConfig(device_->device.get());
    if (!Core::findInterface(config.get(), Core::claimedInterface)) return {}; // configured later
    const int result = libusb_claim_interface(device_->handle, Core::claimedInterface);
    if (result == LIBUSB_ERROR_BUSY)
        return UsbError {
            UsbErrorCode::exclusiveAccess, "another program holds interface 0", "LIBUSB_ERROR_BUSY"};
    if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result, "cannot claim interface 0");
    device_->claimed = true;
    return {};
}

} // namespace corvane
