// Requests the function device does not handle itself go down its stack unchanged.
#include "usb-driver/device/function_device.h"

// Skip the stack location, leave the request count, call the device below.
NTSTATUS FunctionDevice::PassIrpDown(PIRP irp) {
    return PassDown(irp);
}

// A kernel client's requests to the USB device (its port status, its URBs) are the bus driver's.
NTSTATUS FunctionDevice::InternalDeviceControlHandler(PIRP irp) {
    return PassIrpDown(irp);
}
