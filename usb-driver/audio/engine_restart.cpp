// The engine's busy word and the restarts that the streams ask for.
#include "usb-driver/audio/engine_restart.h"

#include "usb-driver/device/function_device.h"

bool DeviceIsRunning(FunctionDevice& device) {
    return device.IsStarted() && !device.sleeping;
}

bool TakeEngine(FunctionDevice& device) {
    return device.engineBusy.CompareExchange(1, 0) == 0;
}

bool QueueEngineRun(FunctionDevice& device, EngineReason reason) {
    device.engineReason = reason;
    return QueueDeviceWorkItem(device.engineWorkItem);
}

// A failure of the streams just started is never lost. Not while the device is taken down, nor while
// a client change waits for the word: a device that fails every start would hand it from restart to
// restart for ever, and the change's own run stops the streams before its caller decides on a start.
void ReleaseEngine(FunctionDevice& device) {
    for (;;) {
        const bool changeWaits = device.engineChangeWaits.Read() != 0;
        if (device.engineRestartPending.Exchange(0) && !changeWaits && DeviceIsRunning(device) &&
            QueueEngineRun(device, ENGINE_RESTART))
            return;
        device.engineBusy.Exchange(0);
        // A request that still found the word taken has raised the flag before this read.
        if (changeWaits || !device.engineRestartPending.Read() || !TakeEngine(device)) return;
    }
}

// The flag goes up before the busy word is tried: an owner that releases meanwhile sees it. A client
// change that waits for the word answers the request with its own run.
bool QueueEngineRestart(FunctionDevice& device) {
    device.engineRestartPending.Exchange(1);
    if (device.engineChangeWaits.Read() || !TakeEngine(device)) return false;
    device.engineRestartPending.Exchange(0);
    if (QueueEngineRun(device, ENGINE_RESTART)) return true;
    ReleaseEngine(device);
    return false;
}
