// The bridge's printf-style log line formatting.
#include "LogLine.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace corvane {

// Formats into a stack buffer first, so only text of 256 characters or more needs the second pass;
// a formatting error gives an empty string.
std::string LogLine::format(const char* format, ...)
{
    std::array<char, 256> text;
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    if (length < 0) return {};
    // The length leaves out the terminator: 255 still fits, 256 does not.
    if (static_cast<std::size_t>(length) < text.size()) return std::string(text.data(), length);
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    // The first pass used up the arguments.
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    longer.resize(static_cast<std::size_t>(length));
    return longer;
}

} // namespace corvane
