// Where the running binary is: for the start-up line, and to find what was installed beside it.
#pragma once

#include <optional>
#include <string>
#include <unistd.h>

namespace kelvora {

inline std::optional<std::string> executablePath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
}

} // namespace kelvora
