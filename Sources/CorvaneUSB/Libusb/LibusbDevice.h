// The objects an opened libusb device hands the bridge: the device itself, interface 0, its entry
// among the device's children, and a pipe per endpoint. Each is a view of the device's shared state.
// Private to the libusb side.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "LibusbDeviceState.h"

namespace corvane {

class LibusbPipe final : public UsbPipe {
public:
    LibusbPipe(std::shared_ptr<LibusbHost::Core::DeviceState> device, EndpointDescriptor endpoint);
    std::uint8_t address() const override { return endpoint_.address; }
    UsbResult<void> enqueue(std::span<std::uint8_t> buffer, TransferCompletion completion) override;

private:
    std::shared_ptr<LibusbHost::Core::DeviceState> device_;
    EndpointDescriptor endpoint_;
};

class LibusbInterface final : public UsbInterface {
public:
    LibusbInterface(
        std::shared_ptr<LibusbHost::Core::DeviceState> device, std::vector<EndpointDescriptor> endpoints);
    std::vector<EndpointDescriptor> endpoints() const override { return endpoints_; }
    UsbResult<std::unique_ptr<UsbPipe>> copyPipe(std::uint8_t address) override;
    void destroy() override;

private:
    std::shared_ptr<LibusbHost::Core::DeviceState> device_;
    std::vector<EndpointDescriptor> endpoints_;
};

class LibusbInterfaceEntry final : public UsbInterfaceEntry {
public:
    explicit LibusbInterfaceEntry(int number)
        : number(number)
    {
    }
    const int number;
};

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(std::shared_ptr<LibusbHost::Core::DeviceState> device);
    ~LibusbDevice() override;

    UsbResult<void> configure(int configurationValue, bool matchInterfaces) override;
    UsbResult<std::unique_ptr<UsbInterface>> openInterface(std::shared_ptr<UsbInterfaceEntry> entry) override;
    void destroy() override;

    // Claims interface 0 when the active configuration has it and it is not claimed yet.
    UsbResult<void> claim();

private:
    std::shared_ptr<LibusbHost::Core::DeviceState> device_;
};

} // namespace corvane
