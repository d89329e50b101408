#include "usb-driver/control_requests.h"

#include "usb-driver/function_device.h"

NTSTATUS FunctionDevice::DeviceControlHandler(PIRP irp) {
    irp->IoStatus.Information = 0;
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Not implemented yet: no request registers an event, so there is none to release.
void UnregisterNotifyEvent(FunctionDevice&) {}
