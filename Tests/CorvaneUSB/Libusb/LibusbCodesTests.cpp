// How libusb's errors and transfer statuses become the host's return codes, and how each is said.
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <CorvaneUSB/Libusb/LibusbHostCodes.h>

namespace corvane {
namespace {

// Checks how libusb's error numbers and transfer statuses turn into UsbStatus codes, and which
// words an error is given. Codes are compared as eight hex digits, so a failed expectation prints
// them in that form. The later tests compare whole descriptions, then walk a range of errors to
// check that none falls back to the text for an unknown code.
std::string hex(UsbStatus code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(code));
    return text;
}

TEST(LibusbCodes, everyLibusbErrorAndTransferStatusHasItsReturnCode)
{
    // The last row, -1234, is no libusb constant: a number without a mapping must come out as the
    // general error, the same code that LIBUSB_ERROR_OTHER gets.
    const std::pair<int, UsbStatus> errors[] = {
        {LIBUSB_SUCCESS, UsbErrorCode::success},
        {LIBUSB_ERROR_IO, UsbErrorCode::ioError},
        {LIBUSB_ERROR_INVALID_PARAM, UsbErrorCode::badArgument},
        {LIBUSB_ERROR_ACCESS, UsbErrorCode::notPrivileged},
        {LIBUSB_ERROR_NO_DEVICE, UsbErrorCode::noDevice},
        {LIBUSB_ERROR_NOT_FOUND, UsbErrorCode::notFound},
        {LIBUSB_ERROR_BUSY, UsbErrorCode::exclusiveAccess},
        {LIBUSB_ERROR_TIMEOUT, UsbErrorCode::timeout},
        {LIBUSB_ERROR_OVERFLOW, UsbErrorCode::overrun},
        {LIBUSB_ERROR_PIPE, UsbErrorCode::pipeStalled},
        {LIBUSB_ERROR_INTERRUPTED, UsbErrorCode::aborted},
        {LIBUSB_ERROR_NO_MEM, UsbErrorCode::noMemory},
        {LIBUSB_ERROR_NOT_SUPPORTED, UsbErrorCode::unsupported},
        {LIBUSB_ERROR_OTHER, UsbErrorCode::error},
        {-1234, UsbErrorCode::error},
    };
    for (const auto& [error, code] : errors)
        EXPECT_EQ(hex(LibusbCodes::forError(error)), hex(code)) << libusb_error_name(error);

    // Transfer statuses are an enumeration apart from the errors, so they have a mapping of their
    // own. The two differ in places: LIBUSB_ERROR_IO above becomes ioError, but
    // LIBUSB_TRANSFER_ERROR becomes notResponding.
    const std::pair<libusb_transfer_status, UsbStatus> statuses[] = {
        {LIBUSB_TRANSFER_COMPLETED, UsbErrorCode::success},
        {LIBUSB_TRANSFER_ERROR, UsbErrorCode::notResponding},
        {LIBUSB_TRANSFER_TIMED_OUT, UsbErrorCode::timeout},
        {LIBUSB_TRANSFER_CANCELLED, UsbErrorCode::aborted},
        {LIBUSB_TRANSFER_STALL, UsbErrorCode::pipeStalled},
        {LIBUSB_TRANSFER_NO_DEVICE, UsbErrorCode::noDevice},
        {LIBUSB_TRANSFER_OVERFLOW, UsbErrorCode::overrun},
    };
    for (const auto& [status, code] : statuses)
        EXPECT_EQ(hex(LibusbCodes::forTransferStatus(status)), hex(code)) << status;
}

TEST(LibusbCodes, eachLibusbErrorIsSaidInWordsWithLibusbsNameInParentheses)
{
    struct Case {
        int error;
        const char* action;
        const char* full; // what a log line shows
    };
    // An empty action leaves the description and the name in parentheses; any other action goes in
    // front with a colon, as in "cannot claim interface 0: input/output error on the USB bus
    // (LIBUSB_ERROR_IO)".
    const Case cases[] = {
        {LIBUSB_ERROR_ACCESS, "", "permission denied (LIBUSB_ERROR_ACCESS)"},
        {LIBUSB_ERROR_NO_DEVICE, "", "the device is gone (unplugged) (LIBUSB_ERROR_NO_DEVICE)"},
        {LIBUSB_ERROR_IO, "cannot claim interface 0",
            "cannot claim interface 0: input/output error on the USB bus (LIBUSB_ERROR_IO)"},
        {LIBUSB_ERROR_BUSY, "", "another program holds the device (LIBUSB_ERROR_BUSY)"},
        {LIBUSB_ERROR_PIPE, "cannot set the configuration",
            "cannot set the configuration: the device stalled the endpoint (LIBUSB_ERROR_PIPE)"},
        {LIBUSB_ERROR_OTHER, "", "the USB system reported a failure it did not explain (LIBUSB_ERROR_OTHER)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        const UsbError error = LibusbCodes::error(c.error, c.action);
        EXPECT_EQ(error.fullDescription(), c.full);
        // The action changes the words only; the code stays what forError gives for the same
        // number.
        EXPECT_EQ(hex(error.code), hex(LibusbCodes::forError(c.error)));
    }
    // Every libusb error has words of its own and its name, and no Error Domain or bare number.
    for (int error = LIBUSB_ERROR_IO; error >= LIBUSB_ERROR_NOT_SUPPORTED; --error) {
        // libusb's errors are negative, so the loop counts down from -1 (LIBUSB_ERROR_IO) to -12
        // (LIBUSB_ERROR_NOT_SUPPORTED). LIBUSB_ERROR_OTHER, -99, lies outside that range and is
        // covered by the cases above.
        const UsbError described = LibusbCodes::error(error);
        SCOPED_TRACE(described.fullDescription());
        EXPECT_NE(described.description, UsbErrorCode::sentence(0x12345678)) << "an unknown error";
        EXPECT_EQ(described.codeName, libusb_error_name(error));
        EXPECT_EQ(described.fullDescription().find("0x"), std::string::npos);
    }
}

TEST(LibusbCodes, noPermissionSaysSoInOneShortLine)
{
    // What users met: the status line and the log said only "Error Domain=... Code=0xe00002c1", or
    // filled the debug panel with how to install the rule; the application now says that on the page.
    const UsbError error = LibusbCodes::accessDenied();
    EXPECT_EQ(error.code, UsbErrorCode::notPrivileged);
    // The description holds the words alone; the name in parentheses is added by fullDescription,
    // with the same result as for LIBUSB_ERROR_ACCESS in the cases above.
    EXPECT_EQ(error.description, "permission denied");
    EXPECT_EQ(error.fullDescription(), "permission denied (LIBUSB_ERROR_ACCESS)");
}

} // namespace
} // namespace corvane
