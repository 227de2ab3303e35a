// A libusb device as the host lists it: its descriptor, its product name from sysfs, its interfaces,
// and the exclusive open that makes a LibusbDevice. Private to the libusb side.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LibusbCore.h"

namespace corvane {

class LibusbService final : public UsbService {
public:
    LibusbService(std::shared_ptr<LibusbHost::Core> core, libusb_device* device);

    std::optional<std::int64_t> vendorID() const override;
    std::optional<std::int64_t> productID() const override;
    std::optional<std::int64_t> deviceClass() const override;
    std::optional<std::string> productName() const override { return productName_; }
    std::shared_ptr<UsbInterfaceEntry> childInterface(int number) override;
    UsbResult<std::unique_ptr<UsbDevice>> openExclusive(InterestHandler interest) override;

    libusb_device* device() const { return device_.get(); }

private:
    std::shared_ptr<LibusbHost::Core> core_;
    LibusbHost::Core::DeviceRef device_;
    libusb_device_descriptor descriptor_ {};
    bool described_ = false;
    std::optional<std::string> productName_;
};

} // namespace corvane
