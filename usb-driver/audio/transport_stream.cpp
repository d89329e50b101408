#include "usb-driver/audio/transport_stream.h"

#include "usb-driver/audio/engine.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/delay.h"

namespace {

constexpr LONGLONG STREAM_LEAVE_POLL = DELAY_1MS / 10;  // a completion's pass is far shorter

// Frames the capture stream drops after a stop, by block size: its first data lines up with the
// blocks of the other consumers.
ULONG CaptureSkipFrames(ULONG blockSize) {
    switch (blockSize) {
        case 256: return 768;
        case 512: return 1564;
        default: return 2626;
    }
}

bool IsStreamBufferSize(ULONG size) {
    return size >= STREAM_BUFFER_MIN && size <= STREAM_BUFFER_MAX && (size & (size - 1)) == 0;
}

}  // namespace

// Only RUN counts as a client: RUN from any other state restarts the engine with the stream, and
// leaving RUN lets it stop when no other client is left.
void SetStreamState(FunctionDevice& device, ULONG index, ULONG state) {
    if (index >= TRANSPORT_STREAMS) return;
    TransportStream& stream = device.streams[index];
    // A running stream without a buffer would keep the engine up for data that goes nowhere.
    if (state == TRANSPORT_STATE_RUN && !stream.buffer) return;
    // A new format after a pause starts the ring and the position again before the data path sees the
    // stream run, so the client never reads a position from before the restart.
    const ULONG format = StreamSampleFormat(stream.formatFlags);
    if (state == TRANSPORT_STATE_RUN && !StreamIsRunning(device, index) && stream.ringFormat != format)
        RestartStreamRing(stream, format);
    // ACQUIRE and unknown states are only stored, but under the lock like every change of the count.
    LockClientChange(device);
    const ULONG prev = CountActiveClients(device);
    stream.state.Exchange(state);  // a full barrier: see EnterRunningStream
    if (state == TRANSPORT_STATE_STOP || state == TRANSPORT_STATE_PAUSE || state == TRANSPORT_STATE_RUN)
        UpdateEngine(device, prev);
    UnlockClientChange(device);
    if (state != TRANSPORT_STATE_STOP) return;
    // Another client may keep the engine running: a completion that saw the stream run before the
    // change may still be in its buffer. Once it is out, nothing touches the buffer or the counts.
    while (stream.users.Read() != 0) Delay(STREAM_LEAVE_POLL);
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
    if (index >= TRANSPORT_STREAMS || !buffer || !IsStreamBufferSize(size)) return index;
    device.streams[index].buffer = static_cast<UCHAR*>(buffer);
    device.streams[index].size = size;
    return index;
}

ULONG GetStreamPosition(FunctionDevice& device, ULONG index) {
    // Acquire: pairs with the data path's release, so the bytes the position covers are there to read.
    return index < TRANSPORT_STREAMS ? device.streams[index].position.Acquire() : 0;
}

void GetBlockSize(FunctionDevice& device, ULONG* frames) {
    *frames = device.blockSize;
}

void SetSampleRate(FunctionDevice& device, ULONG rate) {
    if (device.surface) RequestSampleRate(*device.surface, rate == 48000 ? 1 : 0);
}

ULONG GetAudioMode(FunctionDevice& device, ULONG* mode) {
    *mode = device.audioMode;
    return device.audioMode;
}
