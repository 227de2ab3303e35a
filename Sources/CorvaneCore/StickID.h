// Identity of the 8BitDo Arcade Stick for Xbox on the USB bus, and the framing of its traffic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

struct StickID {
    StickID() = delete;

    static constexpr std::uint16_t vendorID = 0x2DC8; // 8BitDo
    static constexpr std::array<std::uint16_t, 2> productIDs {0x2004, 0x2005};
    static constexpr std::uint8_t deviceClassVendorSpecific = 0xFF; // wired Xbox mode
    // GIP power message: type 0x05, flags 0x20, sequence 0, payload length 1, payload 0 (power on).
    static constexpr std::array<std::uint8_t, 5> powerOn {0x05, 0x20, 0x00, 0x01, 0x00};
    static constexpr std::uint8_t inputReportType = 0x20;
    static constexpr std::size_t minInputReportLength = 18;

    static constexpr bool isExpectedProduct(std::uint16_t productID)
    {
        for (std::uint16_t expected : productIDs) {
            if (expected == productID) return true;
        }
        return false;
    }
};

} // namespace corvane
