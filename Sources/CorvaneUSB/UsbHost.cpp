// Error formatting shared by every USB host.
#include "UsbHost.h"

#include <cstdio>

namespace corvane {

std::string UsbError::fullDescription() const
{
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08x", static_cast<unsigned>(code));
    return "Error Domain=KelvoraUSBErrorDomain Code=" + std::string(code_text) + " \"" + description + "\"";
}

} // namespace corvane
