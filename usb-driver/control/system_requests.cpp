#include "usb-driver/control/system_requests.h"

#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"

namespace {

bool IsAsioBufferSize(ULONG frames) {
    return frames == 256 || frames == 512 || frames == 1024 || frames == 2048;
}

// The decision under the ASIO lock, so that it cannot cross the stream's start or stop or a buffer
// creation; true when the size took effect at once. Buffers laid out for the old size keep it until
// they go: the capture path copies a period of the current size into them.
bool ApplyOrDeferBufferSize(FunctionDevice& device, ULONG frames) REQUIRES(device.clientChangeMutex) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    const bool streaming = device.asioStreaming != 0 || device.asioClient.process != nullptr;
    if (streaming) {
        device.pendingAsioBufferSize = static_cast<LONG>(frames);
        device.asioResetRequest = 1;
    } else {
        device.asioBufferSize = frames;
        device.blockSize = frames < BLOCK_SIZE_MAX ? frames : BLOCK_SIZE_MAX;
    }
    KeReleaseSpinLock(&device.asioLock, irql);
    return !streaming;
}

}  // namespace

// One step with the channel's changes: a buffer creation checks its frames against the size and
// records its client before a change can come between, so its blocks stream at the size they were
// laid out for.
NTSTATUS OnSetAsioBufferSize(FunctionDevice& device, PIRP irp) {
    const ULONG frames = RequestInput<ULONG>(irp);
    if (!IsAsioBufferSize(frames)) return RequestDone(irp);
    LockClientChange(device);
    if (ApplyOrDeferBufferSize(device, frames)) NotifyHostBlockSize(device);
    const ULONG stored = device.asioBufferSize;
    UnlockClientChange(device);
    WriteSetting(SETTING_ASIO_BUFFER_SIZE, stored);
    return RequestDone(irp);
}

NTSTATUS OnGetAsioBufferSize(FunctionDevice& device, PIRP irp) {
    return RequestReply(irp, ULONG{device.asioBufferSize});
}

NTSTATUS OnSetMidiOnlyMode(FunctionDevice&, PIRP irp) {
    WriteSetting(SETTING_MIDI_ONLY_MODE, RequestInput<ULONG>(irp) == 1 ? 1 : 0);
    return RequestDone(irp);
}

NTSTATUS OnGetMidiOnlyMode(FunctionDevice&, PIRP irp) {
    RegistryKeyObject parameters;
    OpenParametersForWrite(parameters);
    return RequestReply(irp, ReadSetting(parameters, SETTING_MIDI_ONLY_MODE));
}
