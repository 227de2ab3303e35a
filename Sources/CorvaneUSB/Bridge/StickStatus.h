// The bridge's status: a stick claimed, held by another program, failing, or none found yet.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvane {

struct StickStatus {
    enum class Case { connected, busy, error, searching };

    Case kind = Case::searching;
    std::string text; // the device label (connected, busy) or the failure (error); empty for searching
    // error: the USB return code of the failure (a UsbStatus, such as UsbErrorCode::notPrivileged), so
    // the application can tell the player what to do about it; 0 for a failure of the bridge's own.
    std::int32_t code = 0;

    static StickStatus connected(std::string label) { return {Case::connected, std::move(label)}; }
    static StickStatus busy(std::string label) { return {Case::busy, std::move(label)}; }
    static StickStatus error(std::string description, std::int32_t code = 0)
    {
        return {Case::error, std::move(description), code};
    }
    static StickStatus searching() { return {Case::searching, {}}; }

    friend bool operator==(const StickStatus&, const StickStatus&) = default;
};

} // namespace corvane
