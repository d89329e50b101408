#include "usb-driver/audio/transport_stream.h"

#include "usb-driver/device/function_device.h"

namespace {

// Frames the capture stream drops after a stop, by block size: its first data lines up with the
// blocks of the other consumers.
ULONG CaptureSkipFrames(ULONG blockSize) {
    switch (blockSize) {
        case 256: return 768;
        case 512: return 1564;
        default: return 2626;
    }
}

}  // namespace

bool StreamIsRunning(FunctionDevice& device, ULONG index) {
    return device.streams[index].state.Acquire() == TRANSPORT_STATE_RUN;
}

// Only RUN counts as a client: RUN from any other state restarts the engine with the stream, and
// leaving RUN lets it stop when no other client is left.
void SetStreamState(FunctionDevice& device, ULONG index, ULONG state) {
    if (index >= TRANSPORT_STREAMS) return;
    TransportStream& stream = device.streams[index];
    // ACQUIRE and unknown states are only stored, but under the lock like every change of the count.
    LockClientChange(device);
    const ULONG prev = CountActiveClients(device);
    stream.state.Publish(state);
    if (state == TRANSPORT_STATE_STOP || state == TRANSPORT_STATE_PAUSE || state == TRANSPORT_STATE_RUN)
        UpdateEngine(device, prev);
    UnlockClientChange(device);
    if (state != TRANSPORT_STATE_STOP) return;
    if (index == TRANSPORT_STREAM_CAPTURE) stream.skipFrames = CaptureSkipFrames(device.blockSize);
    stream.position = 0;
    stream.ringOffset = 0;
}

void SetStreamFormat(FunctionDevice& device, ULONG index, ULONG flags) {
    if (index >= TRANSPORT_STREAMS) return;
    device.streams[index].formatFlags = flags;
    if (device.surface)
        SetWordLength24(*device.surface, (flags & (STREAM_FORMAT_24BIT | STREAM_FORMAT_32BIT)) != 0);
}

ULONG SetStreamBuffer(FunctionDevice& device, ULONG index, PVOID buffer, ULONG size) {
    if (index >= TRANSPORT_STREAMS) return index;
    device.streams[index].buffer = static_cast<UCHAR*>(buffer);
    device.streams[index].size = size;
    return index;
}

ULONG GetStreamPosition(FunctionDevice& device, ULONG index) {
    return index < TRANSPORT_STREAMS ? ULONG{device.streams[index].position} : 0;
}

void CallClientNotifyCallback(FunctionDevice&, ULONG) {}
