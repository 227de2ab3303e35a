// Reading a USB device's registry properties with the defaults the bridge uses when one is absent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {

struct Registry {
    Registry() = delete;

    static constexpr std::string_view unknownName = "?"; // product name in the device log line
    static constexpr std::string_view stickName = "8BitDo Arcade Stick"; // product name in the label

    // 0 when the device does not tell.
    static std::int64_t vendorID(const UsbService& entry) { return entry.vendorID().value_or(0); }
    static std::int64_t productID(const UsbService& entry) { return entry.productID().value_or(0); }
    static std::int64_t deviceClass(const UsbService& entry) { return entry.deviceClass().value_or(0); }

    // "USB Product Name", or the given default.
    static std::string productName(const UsbService& entry, std::string_view fallback = unknownName)
    {
        std::optional<std::string> name = entry.productName();
        return name ? std::move(*name) : std::string(fallback);
    }

    // The child interface with this number; null when there is none. The caller owns the entry.
    static std::shared_ptr<UsbInterfaceEntry> childInterface(UsbService& entry, int number)
    {
        return entry.childInterface(number);
    }
};

} // namespace corvane
