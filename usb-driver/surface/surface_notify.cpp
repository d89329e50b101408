#include "usb-driver/surface/surface_notify.h"

#include "usb-driver/device/function_device.h"

// The lock keeps a registration or release from dropping the event while it is being set.
void NotifySurfaceChange(SurfaceState& state) {
    FunctionDevice& device = *state.device;
    KIRQL irql;
    KeAcquireSpinLock(&device.notifyLock, &irql);
    if (device.notifyEvent) KeSetEvent(device.notifyEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&device.notifyLock, irql);
    WakeSettingsWriter(device);
}
