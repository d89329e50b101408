// The function device's work items: owned work items made for the device's object, whose callbacks
// get the device record.
#pragma once

#include "usb-driver/support/work_item.h"

class FunctionDevice;

using DeviceWorkItem = OwnedWorkItem<FunctionDevice>;
using DeviceWorkCallback = DeviceWorkItem::Callback;

// STATUS_INSUFFICIENT_RESOURCES when the I/O work item cannot be made. Up to DISPATCH_LEVEL.
NTSTATUS InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback);

inline void DestroyDeviceWorkItem(DeviceWorkItem& work) {  // also from inside its callback
    DestroyOwnedWorkItem(work);
}
// On the delayed work queue; false (nothing queued) while the item has no callback. Up to DISPATCH_LEVEL.
inline bool QueueDeviceWorkItem(DeviceWorkItem& work) {
    return QueueOwnedWorkItem(work);
}
