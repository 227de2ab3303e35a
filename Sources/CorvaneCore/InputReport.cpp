// Decoding of the stick's input report wire format (little-endian fields, fixed offsets).
#include "InputReport.h"

#include "StickID.h"

namespace corvane {

namespace {

// The bit number, counted from the least significant bit, is the index into the table. A set bit
// whose entry is empty adds no key, so 0x05 yields at most the keys at entries 0 and 2.
KeySet keysOf(std::uint8_t byte, const std::array<std::optional<ArcadeKey>, 8>& table)
{
    KeySet keys;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 1u) {
            if (const auto& key = table[bit]) keys.insert(*key);
        }
    }
    return keys;
}

// Low byte first: 0x34 followed by 0x12 gives 0x1234. Nothing here checks the length, so the
// caller must ensure that offset + 1 is inside the span.
std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t s16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int16_t>(u16(bytes, offset)); // two's complement, as C++20 defines it
}

} // namespace

std::optional<InputReport> InputReport::decode(std::span<const std::uint8_t> bytes)
{
    // This must come before any indexing, because a span's operator[] is not required to check
    // bounds. The reads below reach byte 17, so the minimum length has to be at least 18.
    if (bytes.size() < StickID::minInputReportLength) return std::nullopt;
    if (bytes[0] != StickID::inputReportType) return std::nullopt;

    InputReport report;
    report.buttons = keysOf(bytes[4], KeyMap::byte4) | keysOf(bytes[5], KeyMap::byte5);
    report.leftTrigger = u16(bytes, 6);
    report.rightTrigger = u16(bytes, 8);
    report.leftX = s16(bytes, 10);
    report.leftY = s16(bytes, 12);
    report.rightX = s16(bytes, 14);
    report.rightY = s16(bytes, 16);
    return report;
}

} // namespace corvane
