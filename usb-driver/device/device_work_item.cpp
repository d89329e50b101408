#include "usb-driver/device/device_work_item.h"

#include "usb-driver/device/function_device.h"

NTSTATUS InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback) {
    work.item = IoAllocateWorkItem(owner.DeviceObject());
    work.callback = work.item ? callback : nullptr;
    work.owner = &owner;
    return work.item ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void DestroyDeviceWorkItem(DeviceWorkItem& work) {
    if (work.item) IoFreeWorkItem(work.item);
    work.item = nullptr;
    work.callback = nullptr;
}

bool QueueDeviceWorkItem(DeviceWorkItem& work) {
    if (!work.callback) return false;
    IoQueueWorkItem(work.item, RunWorkItem, DelayedWorkQueue, &work);
    return true;
}

void RunWorkItem(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<DeviceWorkItem*>(context);
    work->callback(*work, *work->owner);
}
