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
    // An error with the mapped code, its sentence after what was being done ("cannot claim interface 0:
    // input/output error on the USB bus"; the sentence alone without an action) and libusb's name of
    // the error ("LIBUSB_ERROR_IO").
    static UsbError error(int libusbError, const std::string& action = {});

    // The open failure for lack of permission on the device node: "permission denied
    // (LIBUSB_ERROR_ACCESS)". The application says how to fix it, as it knows how it was installed.
    static UsbError accessDenied();
};

} // namespace corvane
