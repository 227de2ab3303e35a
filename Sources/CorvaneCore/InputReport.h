// One decoded input report of the stick, and the tables that name the control of each of its bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "StickControl.h"
#include "StickID.h"

namespace corvane {

// Which control each button bit of a report is.
struct ReportBits {
    ReportBits() = delete;
    // Index: bit number (0 is the least significant bit). Bit 1 of byte 4 is no control.
    static constexpr std::array<std::optional<StickControl>, 8> byte4 {
        StickControl::sync,
        std::nullopt,
        StickControl::menu,
        StickControl::view,
        StickControl::a,
        StickControl::b,
        StickControl::x,
        StickControl::y,
    };
    // The d-pad, then the shoulder buttons and the stick clicks.
    static constexpr std::array<std::optional<StickControl>, 8> byte5 {
        StickControl::up,
        StickControl::down,
        StickControl::left,
        StickControl::right,
        StickControl::lb,
        StickControl::rb,
        StickControl::ls,
        StickControl::rs,
    };
};

struct InputReport {
    ControlSet buttons; // the buttons and the d-pad; triggers and sticks are in the values below
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    std::int16_t leftX = 0;
    std::int16_t leftY = 0;
    std::int16_t rightX = 0;
    std::int16_t rightY = 0;

    // Absent for a report shorter than StickID::minInputReportLength or whose byte 0 is not
    // StickID::inputReportType. Bytes 1 to 3 and everything from byte 18 on are not examined.
    // Defined here so the per-report path inlines it.
    static std::optional<InputReport> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const InputReport&, const InputReport&) = default;
};

namespace detail {

// The controls of every value of one button byte, worked out once at compile time from its table.
constexpr std::array<ControlSet, 256> buttonControls(const std::array<std::optional<StickControl>, 8>& table)
{
    std::array<ControlSet, 256> controls {};
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((value >> bit) & 1u) && table[bit]) controls[value].insert(*table[bit]);
        }
    }
    return controls;
}
inline constexpr std::array<ControlSet, 256> byte4Controls = buttonControls(ReportBits::byte4);
inline constexpr std::array<ControlSet, 256> byte5Controls = buttonControls(ReportBits::byte5);

inline std::uint16_t littleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

} // namespace detail

inline std::optional<InputReport> InputReport::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < StickID::minInputReportLength) return std::nullopt;
    if (bytes[0] != StickID::inputReportType) return std::nullopt;

    InputReport report;
    report.buttons = detail::byte4Controls[bytes[4]] | detail::byte5Controls[bytes[5]];
    report.leftTrigger = detail::littleEndian16(bytes, 6);
    report.rightTrigger = detail::littleEndian16(bytes, 8);
    // Two's complement, as C++20 defines the conversion.
    report.leftX = static_cast<std::int16_t>(detail::littleEndian16(bytes, 10));
    report.leftY = static_cast<std::int16_t>(detail::littleEndian16(bytes, 12));
    report.rightX = static_cast<std::int16_t>(detail::littleEndian16(bytes, 14));
    report.rightY = static_cast<std::int16_t>(detail::littleEndian16(bytes, 16));
    return report;
}

} // namespace corvane
