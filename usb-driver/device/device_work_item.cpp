/*
 * Ties the generic owned work item to the function device and its device object.
 */
#include "usb-driver/device/device_work_item.h"

#include "usb-driver/device/function_device.h"

NTSTATUS InitializeDeviceWorkItem(DeviceWorkItem& work, FunctionDevice& owner, DeviceWorkCallback callback) {
    return InitializeOwnedWorkItem(work, owner.DeviceObject(), owner, callback);
}
