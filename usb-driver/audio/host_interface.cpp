#include "usb-driver/audio/host_interface.h"

#include "usb-driver/device/function_device.h"

// Not implemented yet: the outside client's port and its device interface.
void BindHostPort(FunctionDevice&) {}

NTSTATUS PublishHostInterface(FunctionDevice&) {
    return STATUS_SUCCESS;
}

void UnpublishHostInterface(FunctionDevice&) {}

// Not implemented yet: no client registers a notify callback, so there is none to call.
void NotifyHostBlockSize(FunctionDevice&) {}

void SetHostAudioActive(FunctionDevice& device) {
    ChangeEngineClient(device, false, [&] { device.hostPort.hostAudioOn.Publish(1); });
}

void ClearHostAudioActive(FunctionDevice& device) {
    ChangeEngineClient(device, false, [&] { device.hostPort.hostAudioOn.Publish(0); });
}
