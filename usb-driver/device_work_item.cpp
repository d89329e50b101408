#include "usb-driver/device_work_item.h"

void InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback) {
    ExInitializeWorkItem(&work.item, RunWorkItem, &work);
    work.callback = callback;
    work.owner = &owner;
}

bool QueueDeviceWorkItem(DeviceWorkItem& work) {
    if (!work.callback) return false;
    ExQueueWorkItem(&work.item, DelayedWorkQueue);
    return true;
}

void RunWorkItem(PVOID parameter) {
    auto* work = static_cast<DeviceWorkItem*>(parameter);
    work->callback(*work, *work->owner);
}
