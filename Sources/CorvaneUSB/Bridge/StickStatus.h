// The bridge's status: a stick claimed, held by another program, failing, or none found yet.
#pragma once

#include <string>
#include <utility>

namespace corvane {

struct StickStatus {
    enum class Case { connected, busy, error, searching };

    Case kind = Case::searching;
    std::string text; // the device label (connected, busy) or the failure (error); empty for searching

    static StickStatus connected(std::string label) { return {Case::connected, std::move(label)}; }
    static StickStatus busy(std::string label) { return {Case::busy, std::move(label)}; }
    static StickStatus error(std::string description) { return {Case::error, std::move(description)}; }
    static StickStatus searching() { return {Case::searching, {}}; }

    friend bool operator==(const StickStatus&, const StickStatus&) = default;
};

} // namespace corvane
