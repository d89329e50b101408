// The device interface class of the USB driver's control device: the ASIO driver and the control
// panel find the device by it and open the first member of the class.
#pragma once

#include "platform/kernel/ntdef.h"

// {67C274E8-441B-45C1-96B5-CD6B374F38DF}
constexpr GUID ControlInterfaceClassGuid = {
    0x67C274E8, 0x441B, 0x45C1, {0x96, 0xB5, 0xCD, 0x6B, 0x37, 0x4F, 0x38, 0xDF}};
