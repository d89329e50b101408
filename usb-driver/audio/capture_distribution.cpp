// The consumers of captured audio: the ASIO capture FIFOs with their block clock and the period
// hand-over, the outside client's capture FIFOs and the WDM driver's capture stream.
#include <cstring>

#include "platform/kernel/exception.h"
#include "usb-driver/audio/capture.h"
#include "usb-driver/device/function_device.h"

namespace {

ULONG LoadWord(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}

// A packet's channels as the upper 24 bits of u32 words (lowest byte 0), or as the upper 16 bits.
// One 4-byte load per wide sample, never past its frame: bytes 0-3 for A (B's lowest shifted out),
// bytes 2-5 for B (A's top byte masked off). The samples are the FIFOs' items.
struct Wide {
    using Sample = ULONG;
    static ULONG A(const UCHAR* frame) { return LoadWord(frame) << 8; }
    static ULONG B(const UCHAR* frame) { return LoadWord(frame + 2) & 0xFFFFFF00u; }
};

struct Narrow {
    using Sample = USHORT;
    static USHORT A(const UCHAR* frame) { return static_cast<USHORT>(frame[1] | frame[2] << 8); }
    static USHORT B(const UCHAR* frame) { return static_cast<USHORT>(frame[4] | frame[5] << 8); }
};

// One channel of a packet split straight into its FIFO's ring; a full FIFO drops what does not fit.
template <class Form, typename Form::Sample (*Take)(const UCHAR*)>
ULONG WriteChannel(LockedFifo* fifo, const UCHAR* data, ULONG frames, ULONG* after) {
    if (!fifo) return 0;
    return fifo->WriteInPlace(
        frames,
        [data](UCHAR* items, ULONG index, ULONG n) {
            const UCHAR* frame = data + SIZE_T{index} * DEVICE_FRAME_BYTES;
            for (ULONG j = 0; j < n; ++j, frame += DEVICE_FRAME_BYTES) {
                const typename Form::Sample sample = Take(frame);
                memcpy(items + SIZE_T{j} * sizeof sample, &sample, sizeof sample);
            }
        },
        after);
}

// Both channels into their FIFOs, each write under its own lock. Returns how many samples went into
// A's; the counts after as with LockedFifo::Write.
template <class Form>
ULONG WriteChannels(LockedFifo* fifoA, LockedFifo* fifoB, const UCHAR* data, ULONG frames, ULONG* afterA,
                    ULONG* afterB) {
    const ULONG moved = WriteChannel<Form, Form::A>(fifoA, data, frames, afterA);
    WriteChannel<Form, Form::B>(fifoB, data, frames, afterB);
    return moved;
}

void ReleaseClientSemaphore(void* semaphore) {
    KeReleaseSemaphore(static_cast<PKSEMAPHORE>(semaphore), ASIO_SEMAPHORE_INCREMENT, 1, FALSE);
}

// The client's semaphore is released once per period, but never past its limit. The semaphore is
// the client's, and its own threads may fill it between any look of ours and the release, so only the
// kernel's own check, made with the release, can tell: past the limit the release raises, which is
// taken here; the client misses that period's signal.
void SignalPeriod(FunctionDevice& device) REQUIRES(device.asioLock) {
    if (device.asioBuffers.sharedIndexKernel)
        *device.asioBuffers.sharedIndexKernel = static_cast<UCHAR>(device.asioHalf);
    if (device.asioSemaphore) plat::TryExcept(ReleaseClientSemaphore, device.asioSemaphore->Object());
}

// What a stream's start asked for: the FIFOs and the block count start afresh.
void DropGatheredAsioCapture(FunctionDevice& device) {
    // Read first: the locked exchange only when a start asked, not at every packet.
    if (!device.asioDropGathered || !device.asioDropGathered.Exchange(0)) return;
    for (auto& set : device.asioCaptureFifo)
        for (LockedFifo* fifo : set) FlushFifo(fifo);
    device.asioReadyBits = 0;
    device.blockCounter = 1;
}

// Both channels hold a full ASIO buffer: the period ends.
void HandOverAsioPeriod(FunctionDevice& device) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&device.asioLock);
    // A start came while this packet was written: the period is old audio, dropped at the next packet.
    if (device.asioDropGathered) {
        KeReleaseSpinLock(&device.asioLock, irql);
        return;
    }
    device.blockCounter -= device.asioBufferSize / device.blockSize;
    device.asioReadyBits = 0;
    for (ULONG channel = 0; channel < 2; ++channel) {
        UCHAR* half = nullptr;
        if (device.asioInputMask & (1u << channel)) {
            const ULONG index = device.asioInputMap[channel];
            if (index < ASIO_INPUT_BUFFERS)
                half = device.asioBuffers.input[index].kernel[device.asioHalf & 1];
        }
        UCHAR* target = half ? half : device.asioScratch;
        if (target)
            AsioCaptureFifo(device, channel, device.asioSampleBytes)->Read(target, device.asioBufferSize);
    }
    if (device.asioStreaming) SignalPeriod(device);
    device.asioHalf = 1 - device.asioHalf;
    if (device.asioOutputMask) CopyAsioOutputHalf(device, device.asioHalf);
    KeReleaseSpinLock(&device.asioLock, irql);
}

}  // namespace

// Runs also without an ASIO client: its capture FIFOs are the engine's block clock.
LONG DistributeAsioCapture(FunctionDevice& device, const UCHAR* data, ULONG frames) {
    // One read: both FIFOs and the form of the samples written into them agree.
    const ULONG sampleBytes = device.asioSampleBytes;
    LockedFifo* fifoA = AsioCaptureFifo(device, 0, sampleBytes);
    LockedFifo* fifoB = AsioCaptureFifo(device, 1, sampleBytes);
    if (!fifoA || !fifoB) return -1;
    DropGatheredAsioCapture(device);
    // The counts come with the writes: the count before is the one after less what went in.
    ULONG afterA = 0;
    ULONG afterB = 0;
    const ULONG movedA = sampleBytes == 4
                             ? WriteChannels<Wide>(fifoA, fifoB, data, frames, &afterA, &afterB)
                             : WriteChannels<Narrow>(fifoA, fifoB, data, frames, &afterA, &afterB);
    const ULONG before = afterA - movedA;
    const ULONG boundary = device.blockCounter * device.blockSize;
    LONG offset = -1;
    if (before < boundary && boundary <= before + frames) {
        ++device.blockCounter;
        offset = static_cast<LONG>(boundary - before);
    }
    if (afterA >= device.asioBufferSize) device.asioReadyBits |= 1;
    if (afterB >= device.asioBufferSize) device.asioReadyBits |= 2;
    if (device.asioReadyBits == 3) HandOverAsioPeriod(device);
    return offset;
}

void PushHostCapture(FunctionDevice& device, const UCHAR* data, ULONG frames) {
    WriteChannels<Wide>(device.hostCaptureFifo[0], device.hostCaptureFifo[1], data, frames, nullptr, nullptr);
}

NTSTATUS WriteStreamCapture(FunctionDevice& device, const UCHAR* data, ULONG frames, ULONG index) {
    TransportStream& stream = device.streams[index];
    // Nothing goes into a buffer that was not given; the size is a power of two.
    if (!stream.buffer || stream.size < sizeof(ULONG) || (stream.size & (stream.size - 1)) != 0)
        return STATUS_DEVICE_NOT_READY;
    if (stream.skipFrames) {
        const ULONG skipped = stream.skipFrames < frames ? stream.skipFrames : frames;
        stream.skipFrames -= skipped;
        data += skipped * DEVICE_FRAME_BYTES;
        frames -= skipped;
        if (frames == 0) return STATUS_DEVICE_NOT_READY;
    }
    const ULONG flags = stream.formatFlags;
    const ULONG format = StreamSampleFormat(flags);
    // An offset advanced in another sample width could leave a sample straddling the buffer's end.
    if (stream.ringFormat != format) RestartStreamRing(stream, format);
    const ULONG channels = (flags & STREAM_FORMAT_STEREO) ? 2 : 1;
    const ULONG mask = stream.size - 1;
    ULONG offset = stream.ringOffset;
    UCHAR* ring = stream.buffer;
    for (ULONG j = 0; j < frames; ++j) {
        for (ULONG c = 0; c < channels; ++c) {
            const UCHAR* s = data + DEVICE_FRAME_BYTES * j + 3 * c;
            switch (format) {
                case STREAM_FORMAT_32BIT:
                    ring[offset] = 0;
                    ring[offset + 1] = s[0];
                    ring[offset + 2] = s[1];
                    ring[offset + 3] = s[2];
                    offset = (offset + 4) & mask;
                    break;
                case STREAM_FORMAT_24BIT:
                    for (ULONG b = 0; b < 3; ++b) {
                        ring[offset] = s[b];
                        if (++offset == stream.size) offset = 0;
                    }
                    break;
                case STREAM_FORMAT_16BIT:
                    ring[offset] = s[1];
                    ring[offset + 1] = s[2];
                    offset = (offset + 2) & mask;
                    break;
                default: break;
            }
        }
    }
    stream.ringOffset = offset;
    const ULONG sampleBytes = format == STREAM_FORMAT_32BIT ? 4 : format == STREAM_FORMAT_24BIT ? 3 : 2;
    // Release: a reader that acquires the position sees every byte it covers.
    stream.position.Publish(stream.position + sampleBytes * channels * frames);  // its one writer
    return STATUS_SUCCESS;
}
