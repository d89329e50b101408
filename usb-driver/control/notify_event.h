// The control panel's change-notification event: one registration per device, referenced from the
// panel's handle, set by the surface on every change and released by the unregister request, by a
// new registration and by the removal.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

// IOCTL_PANEL_REGISTER_NOTIFY_EVENT: the event handle (4 bytes from a 32-bit process, 8 otherwise)
// replaces the earlier registration. A handle that cannot be referenced, or no memory for its wrapper,
// fails the request with that status and keeps the earlier one.
NTSTATUS OnRegisterNotifyEvent(FunctionDevice& device, PIRP irp);
// IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT.
NTSTATUS OnUnregisterNotifyEvent(FunctionDevice& device, PIRP irp);

// Drops the registered event, if any. PASSIVE_LEVEL.
void UnregisterNotifyEvent(FunctionDevice& device);
