// Builds the bytes of one input report from its fields, little-endian as the stick sends them.
#pragma once

#include <array>
#include <cstdint>

namespace corvane::testing {

// Holds the values a test wants in a report, which reportBytes() lays out as 18 bytes. Fields left
// alone stay zero, so a test names only what it needs.
struct ReportFields {
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    std::int16_t leftX = 0;
    std::int16_t leftY = 0;
    std::int16_t rightX = 0;
    std::int16_t rightY = 0;
};

inline std::array<std::uint8_t, 18> reportBytes(const ReportFields& f)
{
    std::array<std::uint8_t, 18> bytes {};
    bytes[0] = 0x20;
    bytes[4] = f.byte4;
    bytes[5] = f.byte5;
    // Low byte first: 0x1234 at offset 6 puts 0x34 in byte 6 and 0x12 in byte 7.
    const auto put = [&](std::size_t offset, std::uint16_t value) {
        bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    put(6, f.leftTrigger);
    put(8, f.rightTrigger);
    // The cast keeps the bit pattern of a negative value: -2 becomes 0xFFFE, sent as FE FF.
    put(10, static_cast<std::uint16_t>(f.leftX));
    put(12, static_cast<std::uint16_t>(f.leftY));
    put(14, static_cast<std::uint16_t>(f.rightX));
    put(16, static_cast<std::uint16_t>(f.rightY));
    return bytes;
}

} // namespace corvane::testing
