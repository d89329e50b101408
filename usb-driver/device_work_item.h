// A work-queue item of the device: its routine runs the callback with the item and its owner, at
// PASSIVE_LEVEL on a system worker thread.
#pragma once

#include "platform/kernel/workqueue.h"

class FunctionDevice;
struct DeviceWorkItem;

using DeviceWorkCallback = void (*)(DeviceWorkItem& item, FunctionDevice& owner);

struct DeviceWorkItem {
    WORK_QUEUE_ITEM item;  // routine RunWorkItem, parameter this record
    DeviceWorkCallback callback;  // queueing is allowed only while it is set
    FunctionDevice* owner;
};

void InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback);
// On the delayed work queue; false (nothing queued) while the item has no callback. Up to DISPATCH_LEVEL.
bool QueueDeviceWorkItem(DeviceWorkItem& work);
void RunWorkItem(PVOID parameter);
