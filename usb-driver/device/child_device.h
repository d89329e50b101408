// The child audio device that the function device enumerates for the WDM audio driver: a PDO without
// hardware, which answers the PnP manager with its fixed identifiers, passes the requests about the
// real device to the parent's stack and hands out the transport interface and a bus interface whose
// DMA adapter gives plain non-paged memory.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;
class ChildAudioDevice;

struct ChildDeviceMembers {
    ChildAudioDevice* childDevice = nullptr;  // null with NoWdm
};

// Non-paged, with a device object of its own below the parent's; null when it cannot be made.
ChildAudioDevice* CreateChildAudioDevice(FunctionDevice& parent);
void DeleteChildAudioDevice(ChildAudioDevice* child);  // ignores null
PDEVICE_OBJECT ChildDeviceObject(ChildAudioDevice* child);
