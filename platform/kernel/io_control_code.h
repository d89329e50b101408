// Device types and I/O control codes: kernel drivers and their user-mode clients both build codes from
// these, so they live apart from the rest of the I/O manager's names.
#pragma once

#include "platform/kernel/ntdef.h"

using DEVICE_TYPE = ULONG;

// Device types.
constexpr DEVICE_TYPE FILE_DEVICE_CONTROLLER = 0x00000004;
constexpr DEVICE_TYPE FILE_DEVICE_SOUND = 0x0000001D;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr DEVICE_TYPE FILE_DEVICE_BUS_EXTENDER = 0x0000002A;
constexpr DEVICE_TYPE FILE_DEVICE_KS = 0x0000002F;

// I/O control codes.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_SPECIAL_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 0x0001;
constexpr ULONG FILE_WRITE_ACCESS = 0x0002;
#define CTL_CODE(deviceType, function, method, access) \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((ULONG)(code)&0xFFFF0000) >> 16)
#define METHOD_FROM_CTL_CODE(code) ((ULONG)(code)&3)
