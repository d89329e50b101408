// The control device through which the ASIO driver and the control panel reach the driver: its
// interface class, and the change notification that the removal releases. The request table is not
// implemented yet: every request code fails with STATUS_INVALID_DEVICE_REQUEST.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/spinlock.h"

class FunctionDevice;

// {67C274E8-441B-45C1-96B5-CD6B374F38DF}
constexpr GUID ControlInterfaceClassGuid = {
    0x67C274E8, 0x441B, 0x45C1, {0x96, 0xB5, 0xCD, 0x6B, 0x37, 0x4F, 0x38, 0xDF}};

struct ControlRequestMembers {
    KSPIN_LOCK notifyLock = 0;
    PKEVENT notifyEvent = nullptr;  // the registered change-notification event, referenced
};

// As the panel's unregister request does: drops the registered event, if any.
void UnregisterNotifyEvent(FunctionDevice& device);
