// A work item of the device: its routine runs the callback with the item and its owner, at
// PASSIVE_LEVEL on a system worker thread. It is the I/O manager's kind, which holds the device object
// until the routine has returned, so the driver cannot unload under a routine that signalled its
// waiter and is still on its way out.
#pragma once

#include "platform/kernel/io_workitem.h"

class FunctionDevice;
struct DeviceWorkItem;

using DeviceWorkCallback = void (*)(DeviceWorkItem& item, FunctionDevice& owner);

struct DeviceWorkItem {
    PIO_WORKITEM item;            // routine RunWorkItem, context this record
    DeviceWorkCallback callback;  // queueing is allowed only while it is set
    FunctionDevice* owner;
};

// STATUS_INSUFFICIENT_RESOURCES when the I/O work item cannot be made. Up to DISPATCH_LEVEL.
NTSTATUS InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback);
void DestroyDeviceWorkItem(DeviceWorkItem& work);  // also from inside its callback
// On the delayed work queue; false (nothing queued) while the item has no callback. Up to DISPATCH_LEVEL.
bool QueueDeviceWorkItem(DeviceWorkItem& work);
void RunWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
