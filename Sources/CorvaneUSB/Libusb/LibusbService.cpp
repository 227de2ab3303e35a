// A listed libusb device: what it tells without being opened, and its exclusive open.
#include "LibusbService.h"

#include <cstdint>
#include <fstream>

#include "LibusbDevice.h"
#include "LibusbHostCodes.h"

namespace corvane {

namespace {

// The device's name in sysfs: "1-4.2" for bus 1, ports 4 then 2; "usb1" for the root hub of bus 1.
std::string sysfsName(libusb_device* device)
{
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    const int bus = libusb_get_bus_number(device);
    if (depth <= 0) return "usb" + std::to_string(bus);
    std::string name = std::to_string(bus) + "-";
    for (int i = 0; i < depth; ++i) {
        if (i > 0) name += '.';
        name += std::to_string(ports[i]);
    }
    return name;
}

// The product string the kernel read from the device at enumeration, readable by every user, so the
// device need not be opened for it.
std::optional<std::string> sysfsProduct(libusb_device* device)
{
    std::ifstream file("/sys/bus/usb/devices/" + sysfsName(device) + "/product");
    std::string name;
    if (!file || !std::getline(file, name)) return std::nullopt;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

} // namespace

using Core = LibusbHost::Core;

LibusbService::LibusbService(std::shared_ptr<Core> core, libusb_device* device)
    : core_(std::move(core))
    , device_(Core::retain(device))
{
    if (libusb_get_device_descriptor(device, &descriptor_) == LIBUSB_SUCCESS) described_ = true;
    productName_ = sysfsProduct(device);
}

std::optional<std::int64_t> LibusbService::vendorID() const
{
    return described_ ? std::optional<std::int64_t>(descriptor_.idVendor) : std::nullopt;
}

std::optional<std::int64_t> LibusbService::productID() const
{
    return described_ ? std::optional<std::int64_t>(descriptor_.idProduct) : std::nullopt;
}

std::optional<std::int64_t> LibusbService::deviceClass() const
{
    return described_ ? std::optional<std::int64_t>(descriptor_.bDeviceClass) : std::nullopt;
}

std::shared_ptr<UsbInterfaceEntry> LibusbService::childInterface(int number)
{
    Core::ConfigRef config = Core::activeConfig(device_.get());
    if (!Core::findInterface(config.get(), number)) return nullptr;
    return std::make_shared<LibusbInterfaceEntry>(number);
}

UsbResult<std::unique_ptr<UsbDevice>> LibusbService::openExclusive(InterestHandler interest)
{
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(device_.get(), &handle);
    if (result == LIBUSB_ERROR_ACCESS) return LibusbCodes::accessDenied();
    if (result != LIBUSB_SUCCESS) return LibusbCodes::error(result); // the bridge says it was the open
    // The kernel's gamepad driver lets go of interface 0 while it is claimed and gets it back after.
    libusb_set_auto_detach_kernel_driver(handle, 1);

    auto state = std::make_shared<Core::DeviceState>();
    state->core = core_;
    state->device = device_;
    state->handle = handle;
    state->interest = std::move(interest);
    auto device = std::make_unique<LibusbDevice>(state);
    if (UsbResult<void> claimed = device->claim(); !claimed) {
        state->interest = nullptr;
        state->forceClose();
        return claimed.error();
    }
    core_->open.push_back(state);
    return std::unique_ptr<UsbDevice>(std::move(device));
}

} // namespace corvane
