// How the bridge writes numbers into its log lines and statuses.
#pragma once

#include <cstdint>
#include <string>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {

struct LogLine {
    LogLine() = delete;

    // printf-style formatting of log lines; only literal formats reach it, texts go in through %s.
    __attribute__((format(printf, 1, 2))) static std::string format(const char* format, ...);

    // The 32-bit pattern of a registry number or a status, as "%04x" and "0x%08x" show it.
    static unsigned hex(std::int64_t value)
    {
        return static_cast<unsigned>(static_cast<std::uint32_t>(value));
    }
    static unsigned hex(UsbStatus value) { return static_cast<unsigned>(static_cast<std::uint32_t>(value)); }
};

} // namespace corvane
