// Resident memory of this process, from /proc/self/status.
#pragma once

#include <fstream>
#include <string>

namespace corvane::soak {

struct ProcStatus {
    // VmRSS in kB; -1 where /proc does not tell.
    static long residentKilobytes()
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return -1;
    }
};

} // namespace corvane::soak
