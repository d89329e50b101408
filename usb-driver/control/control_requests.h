// The control device through which the ASIO driver and the control panel reach the driver: the
// dispatcher of its requests, which checks each code's buffer lengths against the table of every
// request code before the code's handler runs, and the registered change-notification event.
#pragma once

#include "platform/classlib/event_object.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "shared/control_interface.h"
#include "usb-driver/control/notify_event.h"

class FunctionDevice;

struct ControlRequestMembers {
    // Guards both: the registration and its release, and the setting of the event by the surface.
    KSPIN_LOCK notifyLock = 0;
    // Set on every surface or mixer change; null when none.
    PKEVENT notifyEvent GUARDED_BY(notifyLock) = nullptr;
    EventFromHandle* notifyRegistration GUARDED_BY(notifyLock) =
        nullptr;  // holds the reference to notifyEvent
};

// A request handler: called with the buffer lengths already checked; it sets Information and returns
// the status, and the dispatcher completes the request. PASSIVE_LEVEL, in the requesting thread.
using ControlHandler = NTSTATUS (*)(FunctionDevice& device, PIRP irp);
