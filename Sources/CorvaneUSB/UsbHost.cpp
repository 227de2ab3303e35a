// Error texts shared by every USB host: each return code in words, and the whole error for log lines.
#include "UsbHost.h"

#include <cstdio>

namespace corvane {

// Puts a status into words for people: sentence maps each known code to a fixed text, and
// fullDescription adds the platform's name or the hex code to an error's own description. The
// texts are string literals, so the returned view stays valid for the whole run.
std::string_view UsbErrorCode::sentence(UsbStatus code)
{
    switch (code) {
    case success:
        return "no error";
    case error:
        return "the USB system reported a failure it did not explain";
    case noMemory:
        return "out of memory";
    case noResources:
        return "the USB system has no room for another request";
    case noDevice:
        return "the device is gone (unplugged)";
    case notPrivileged:
        return "permission denied";
    case badArgument:
        return "the request was not valid for this device";
    case exclusiveAccess:
        return "another program holds the device";
    case unsupported:
        return "this device or system does not support the request";
    case ioError:
        return "input/output error on the USB bus";
    case busy:
        return "the USB system is busy with this request already";
    case timeout:
        return "the device did not answer in time";
    case notPermitted:
        return "the request came before the USB system was ready for it";
    case overrun:
        return "the device sent more than was asked for";
    case aborted:
        return "the transfer was cancelled";
    case notResponding:
        return "the device did not respond";
    case notFound:
        return "not found on the device";
    case pipeStalled:
        return "the device stalled the endpoint";
    default:
        return "an unknown USB error";
    }
}

std::string UsbError::fullDescription() const
{
    if (!codeName.empty()) return description + " (" + codeName + ")";
    // Ten characters and the terminating zero take 11 of the 16 bytes.
    char code_text[16];
    // The codes are negative as signed 32-bit values; the cast gives %x the unsigned type it
    // expects and keeps the bits. Short codes are padded to eight digits, so 5 prints as
    // 0x00000005.
    std::snprintf(code_text, sizeof code_text, "0x%08x", static_cast<unsigned>(code));
    return description + " (" + code_text + ")";
}

} // namespace corvane
