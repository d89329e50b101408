/*
 * Serves the diagnostic codes: audio pipe resets, a read of the SET latch that also empties it,
 * and codes that merely succeed.
 */
#include "usb-driver/control/diagnostic_requests.h"

#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/usb_layout.h"

NTSTATUS OnResetAudioPipes(FunctionDevice& device, PIRP irp) {
    if (device.audioMode == AUDIO_MODE_MIDI_ONLY) return STATUS_SUCCESS;
    device.capturePipe.ResetUsbPipe();
    device.playbackPipe.ResetUsbPipe();
    return RequestDone(irp);
}

NTSTATUS OnReadSetLatch(FunctionDevice& device, PIRP irp) {
    // The dispatcher's one-byte output minimum guarantees room for this reply.
    return RequestReply(irp, device.setLatch.Take());
}

NTSTATUS OnReservedRequest(FunctionDevice&, PIRP irp) {
    return RequestDone(irp);
}
