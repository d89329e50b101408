// Who the USB driver's child audio device is: the identifiers it reports to the PnP manager, by which
// the WDM audio driver is installed on it, and its bus.
#pragma once

#include "platform/kernel/ntdef.h"

inline constexpr char16_t CHILD_DEVICE_ID[] = u"DX830\\*QXV0005";
inline constexpr char16_t CHILD_HARDWARE_ID[] = u"*QXV0005";
inline constexpr char16_t CHILD_INSTANCE_ID[] = u"0000";

// {D5AEA921-17B5-11D4-8765-005004DF1A8A}
constexpr GUID ChildBusTypeGuid = {
    0xD5AEA921, 0x17B5, 0x11D4, {0x87, 0x65, 0x00, 0x50, 0x04, 0xDF, 0x1A, 0x8A}};
