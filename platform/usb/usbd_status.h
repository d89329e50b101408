// USBD_STATUS: the per-transfer status of the USB stack, with its published values.
#pragma once

#include "platform/kernel/ntdef.h"

using USBD_STATUS = LONG;

// Turns a 32-bit pattern into the signed status type: 0xC0000004 becomes negative, which is what
// the sign tests below rely on.
constexpr USBD_STATUS MakeUsbdStatus(uint32_t v) {
    return static_cast<USBD_STATUS>(v);
}

// The top two bits give the state: 00 success, 01 pending, 10 error, 11 error with the endpoint halted.
#define USBD_SUCCESS(s) ((LONG)(s) >= 0)
// A pending status is also nonnegative and so passes USBD_SUCCESS; check for pending first where
// the difference matters.
#define USBD_PENDING(s) ((ULONG)(s) >> 30 == 1)
// True for both 10 and 11, so a halted endpoint counts as an error too.
#define USBD_ERROR(s) ((LONG)(s) < 0)
// The unsigned cast keeps the shift from copying the sign bit: 0xC0000004 >> 30 is 3, while
// 0x80000300 >> 30 is 2, an error without a halt.
#define USBD_HALTED(s) ((ULONG)(s) >> 30 == 3)

constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = MakeUsbdStatus(0x40000000);

// Host controller codes: the endpoint is halted.
constexpr USBD_STATUS USBD_STATUS_CRC = MakeUsbdStatus(0xC0000001);
constexpr USBD_STATUS USBD_STATUS_BTSTUFF = MakeUsbdStatus(0xC0000002);
constexpr USBD_STATUS USBD_STATUS_DATA_TOGGLE_MISMATCH = MakeUsbdStatus(0xC0000003);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = MakeUsbdStatus(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = MakeUsbdStatus(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = MakeUsbdStatus(0xC0000008);
constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = MakeUsbdStatus(0xC0000009);
constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = MakeUsbdStatus(0xC000000C);
constexpr USBD_STATUS USBD_STATUS_BUFFER_UNDERRUN = MakeUsbdStatus(0xC000000D);
constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = MakeUsbdStatus(0xC000000F);
constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = MakeUsbdStatus(0xC0000030);

// Software codes: the request itself was refused.
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = MakeUsbdStatus(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = MakeUsbdStatus(0x80000300);
constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = MakeUsbdStatus(0x80000400);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = MakeUsbdStatus(0x80000600);
constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = MakeUsbdStatus(0x80000700);
constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = MakeUsbdStatus(0x80000900);
// From here on the codes carry 11 in the top bits, so USBD_HALTED holds for them although they sit
// among the software codes; the ones above, such as 0x80000900, give 2.
constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = MakeUsbdStatus(0xC0000A00);
constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = MakeUsbdStatus(0xC0000B00);
constexpr USBD_STATUS USBD_STATUS_FRAME_CONTROL_OWNED = MakeUsbdStatus(0xC0000C00);
constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = MakeUsbdStatus(0xC0000E00);
// The spelling is the published one; correcting it would break source that uses the name.
constexpr USBD_STATUS USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR = MakeUsbdStatus(0xC0000F00);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = MakeUsbdStatus(0xC0007000);
constexpr USBD_STATUS USBD_STATUS_CANCELED = MakeUsbdStatus(0xC0010000);

// Isochronous packet codes.
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = MakeUsbdStatus(0xC0020000);
// These describe single packets of an isochronous transfer, which can fail one by one, so the
// status of the whole URB does not replace checking each packet.
constexpr USBD_STATUS USBD_STATUS_ISO_TD_ERROR = MakeUsbdStatus(0xC0030000);
constexpr USBD_STATUS USBD_STATUS_ISO_NA_LATE_USBPORT = MakeUsbdStatus(0xC0040000);
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = MakeUsbdStatus(0xC0050000);
