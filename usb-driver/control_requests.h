// The control device through which the ASIO driver and the control panel reach the driver: its
// interface class, and the change notification that the removal releases. The request table is not
// implemented yet: every request code fails with STATUS_INVALID_DEVICE_REQUEST.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/spinlock.h"
#include "shared/control_interface.h"

class FunctionDevice;

struct ControlRequestMembers {
    KSPIN_LOCK notifyLock = 0;
    PKEVENT notifyEvent = nullptr;  // the registered change-notification event, referenced
};

// As the panel's unregister request does: drops the registered event, if any.
void UnregisterNotifyEvent(FunctionDevice& device);
