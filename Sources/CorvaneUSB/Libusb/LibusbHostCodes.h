// How libusb's error numbers and transfer statuses become the host interface's return codes.
#pragma once

#include <string>

#include <libusb.h>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {

struct LibusbCodes {
    LibusbCodes() = delete;

    // The return code for a libusb error number (LIBUSB_SUCCESS gives 0).
    static UsbStatus forError(int libusbError);
    // The return code for a finished transfer's status. LIBUSB_TRANSFER_NO_DEVICE is noDevice here;
    // the host holds such transfers back until the device is destroyed.
    static UsbStatus forTransferStatus(libusb_transfer_status status);
    // An error with the mapped code and libusb's own text, after what was being done.
    static UsbError error(int libusbError, const std::string& action);

    // The name of the rule file that gives the logged-in user access to the stick.
    static constexpr const char* udevRuleName = "70-kelvora-arcade.rules";
    // The open failure for lack of permission, which says how to fix it.
    static UsbError accessDenied();
};

} // namespace corvane
