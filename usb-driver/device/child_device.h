// The child audio device that the function device enumerates for the WDM audio driver. Not
// implemented yet beyond its device object: it answers no PnP request of its own and is not yet
// reported in the bus relations, so nothing loads on it.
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
