// The mapping from libusb's errors and transfer statuses to the host interface's return codes.
#include "LibusbHostCodes.h"

namespace corvane {

// libusb error                 return code                      why
// LIBUSB_SUCCESS               success        0x00000000
// LIBUSB_ERROR_IO              ioError        0xE00002CA
// LIBUSB_ERROR_INVALID_PARAM   badArgument    0xE00002C2
// LIBUSB_ERROR_ACCESS          notPrivileged  0xE00002C1        no permission on the device node
// LIBUSB_ERROR_NO_DEVICE       noDevice       0xE00002C0        the device is gone
// LIBUSB_ERROR_NOT_FOUND       notFound       0xE00002F0
// LIBUSB_ERROR_BUSY            exclusiveAccess 0xE00002C5       another program holds the interface
// LIBUSB_ERROR_TIMEOUT         timeout        0xE00002D6
// LIBUSB_ERROR_OVERFLOW        overrun        0xE00002E8
// LIBUSB_ERROR_PIPE            pipeStalled    0xE000404F
// LIBUSB_ERROR_INTERRUPTED     aborted        0xE00002EB
// LIBUSB_ERROR_NO_MEM          noMemory       0xE00002BD
// LIBUSB_ERROR_NOT_SUPPORTED   unsupported    0xE00002C7
// LIBUSB_ERROR_OTHER and any other number: error 0xE00002BC
UsbStatus LibusbCodes::forError(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_SUCCESS:
        return UsbErrorCode::success;
    case LIBUSB_ERROR_IO:
        return UsbErrorCode::ioError;
    case LIBUSB_ERROR_INVALID_PARAM:
        return UsbErrorCode::badArgument;
    case LIBUSB_ERROR_ACCESS:
        return UsbErrorCode::notPrivileged;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbErrorCode::noDevice;
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbErrorCode::notFound;
    case LIBUSB_ERROR_BUSY:
        return UsbErrorCode::exclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbErrorCode::timeout;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbErrorCode::overrun;
    case LIBUSB_ERROR_PIPE:
        return UsbErrorCode::pipeStalled;
    case LIBUSB_ERROR_INTERRUPTED:
        return UsbErrorCode::aborted;
    case LIBUSB_ERROR_NO_MEM:
        return UsbErrorCode::noMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return UsbErrorCode::unsupported;
    default:
        return UsbErrorCode::error;
    }
}

// transfer status              return code                      why
// LIBUSB_TRANSFER_COMPLETED    success        0x00000000
// LIBUSB_TRANSFER_ERROR        notResponding  0xE00002ED        a passing bus error (EPROTO, EILSEQ,
//                                                               ETIME): the read loop retries it
// LIBUSB_TRANSFER_TIMED_OUT    timeout        0xE00002D6        (the host sets no timeouts)
// LIBUSB_TRANSFER_CANCELLED    aborted        0xE00002EB        cancelled by destroy
// LIBUSB_TRANSFER_STALL        pipeStalled    0xE000404F        the endpoint halted (EPIPE)
// LIBUSB_TRANSFER_NO_DEVICE    noDevice       0xE00002C0        held back by the host, completed as
//                                                               aborted when the device is destroyed
// LIBUSB_TRANSFER_OVERFLOW     overrun        0xE00002E8        the device sent more than asked
// any other status: error 0xE00002BC
UsbStatus LibusbCodes::forTransferStatus(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return UsbErrorCode::success;
    case LIBUSB_TRANSFER_ERROR:
        return UsbErrorCode::notResponding;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return UsbErrorCode::timeout;
    case LIBUSB_TRANSFER_CANCELLED:
        return UsbErrorCode::aborted;
    case LIBUSB_TRANSFER_STALL:
        return UsbErrorCode::pipeStalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbErrorCode::noDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
        return UsbErrorCode::overrun;
    }
    return UsbErrorCode::error;
}

UsbError LibusbCodes::error(int libusbError, const std::string& action)
{
    const UsbStatus code = forError(libusbError);
    const std::string sentence(UsbErrorCode::sentence(code));
    return UsbError {
        code, action.empty() ? sentence : action + ": " + sentence, libusb_error_name(libusbError)};
}

UsbError LibusbCodes::accessDenied() { return error(LIBUSB_ERROR_ACCESS); }

} // namespace corvane
