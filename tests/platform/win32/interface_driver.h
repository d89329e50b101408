// A PnP driver of the tests, built into the test program: each root device with its hardware ID gets
// a function device that registers an interface of InterfaceDriverGuid, enabled while it is started.
// Its device control IOCTL_INTERFACE_NUMBER answers the device's number (1 for the first added).
#pragma once

#include "platform/kernel/io_types.h"
#include "platform/win32/winioctl.h"

namespace plat::test {

inline constexpr GUID InterfaceDriverGuid = {
    0x8E2B41C7, 0x5D30, 0x4A96, {0xB1, 0x0F, 0x62, 0xD4, 0x7A, 0x19, 0xC3, 0x55}};
inline constexpr char kInterfaceDriverHardwareId[] = "*WIN32IF";
constexpr ULONG IOCTL_INTERFACE_NUMBER =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS);

void InstallInterfaceDriver();

}  // namespace plat::test
