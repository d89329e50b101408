// The consumers of captured audio: the ASIO capture FIFOs with their block clock and the period
// hand-over, the outside client's capture FIFOs and the WDM driver's capture stream.
#include <cstring>

#include "platform/kernel/exception.h"
#include "usb-driver/audio/capture.h"
#include "usb-driver/audio/sample_bytes.h"
#include "usb-driver/device/function_device.h"

namespace {

// A packet's channels as the upper 24 bits of u32 words (lowest byte 0), or as the upper 16 bits.
// One 4-byte load per wide sample, never past its frame: bytes 0-3 for A (B's lowest shifted out),
// bytes 2-5 for B (A's top byte masked off). The samples are the FIFOs' items.
// Two: the samples of two frames, each channel's pair as its two items in order, from the frames'
// bytes 0-7 and 8-11 (the same samples as A and B give, with half the loads).
struct Wide {
    using Sample = ULONG;
    using Pair = ULONGLONG;
    static ULONG A(const UCHAR* frame) { return LoadU32(frame) << 8; }
    static ULONG B(const UCHAR* frame) { return LoadU32(frame + 2) & 0xFFFFFF00u; }
    static void Two(const UCHAR* frames, Pair& a, Pair& b) {
        const ULONGLONG q = LoadU64(frames);
        const ULONGLONG w = LoadU32(frames + 8);
        a = (q & 0xFFFFFF) << 8 | (q >> 48 | (w & 0xFF) << 16) << 40;
        b = (q >> 24 & 0xFFFFFF) << 8 | (w & 0xFFFFFF00u) << 32;
    }
};

struct Narrow {
    using Sample = USHORT;
    using Pair = ULONG;
    static USHORT A(const UCHAR* frame) { return LoadU16(frame + 1); }
    static USHORT B(const UCHAR* frame) { return LoadU16(frame + 4); }
    static void Two(const UCHAR* frames, Pair& a, Pair& b) {
        const ULONGLONG q = LoadU64(frames);
        const ULONG w = LoadU32(frames + 8);
        a = static_cast<ULONG>(q >> 8 & 0xFFFF) | (static_cast<ULONG>(q >> 56) | (w & 0xFF) << 8) << 16;
        b = static_cast<ULONG>(q >> 32 & 0xFFFF) | (w >> 16) << 16;
    }
};

// One channel (0 for A, 1 for B) of a packet split straight into its FIFO's ring, two frames at a
// time; a full FIFO drops what does not fit.
template <class Form, int Channel>
ULONG WriteChannel(LockedFifo* fifo, const UCHAR* data, ULONG frames, ULONG* after) {
    if (!fifo) return 0;
    return fifo->WriteInPlace(
        frames,
        [data](UCHAR* items, ULONG index, ULONG n) {
            const UCHAR* frame = data + SIZE_T{index} * DEVICE_FRAME_BYTES;
            ULONG j = 0;
            for (; j + 2 <= n;
                 j += 2, frame += 2 * DEVICE_FRAME_BYTES, items += sizeof(typename Form::Pair)) {
                typename Form::Pair pairs[2];
                Form::Two(frame, pairs[0], pairs[1]);
                memcpy(items, &pairs[Channel], sizeof pairs[Channel]);
            }
            if (j < n) {
                const typename Form::Sample sample = Channel == 0 ? Form::A(frame) : Form::B(frame);
                memcpy(items, &sample, sizeof sample);
            }
        },
        after);
}

// Both channels into their FIFOs, each write under its own lock.
template <class Form>
void WriteChannels(LockedFifo* fifoA, LockedFifo* fifoB, const UCHAR* data, ULONG frames) {
    WriteChannel<Form, 0>(fifoA, data, frames, nullptr);
    WriteChannel<Form, 1>(fifoB, data, frames, nullptr);
}

// Where the next sample goes in a FIFO's room: the view's first run, then its second.
struct RoomCursor {
    explicit RoomCursor(const ItemFifo::View& view)
        : at(view.first), left(view.firstCount), next(view.second), nextCount(view.secondCount) {}
    template <class Sample>
    void Advance(ULONG n) {
        at += SIZE_T{n} * sizeof(Sample);
        left -= n;
        if (left == 0) {
            at = next;
            left = nextCount;
            nextCount = 0;
        }
    }
    UCHAR* at;
    ULONG left;
    UCHAR* next;
    ULONG nextCount;
};

template <class Form>
void SplitBoth(UCHAR* a, UCHAR* b, const UCHAR* frame, ULONG n) {
    using Sample = typename Form::Sample;
    using Pair = typename Form::Pair;
    ULONG j = 0;
    for (; j + 2 <= n; j += 2, frame += 2 * DEVICE_FRAME_BYTES, a += sizeof(Pair), b += sizeof(Pair)) {
        Pair pairA;
        Pair pairB;
        Form::Two(frame, pairA, pairB);
        memcpy(a, &pairA, sizeof pairA);
        memcpy(b, &pairB, sizeof pairB);
    }
    for (; j < n; ++j, frame += DEVICE_FRAME_BYTES, a += sizeof(Sample), b += sizeof(Sample)) {
        const Sample sampleA = Form::A(frame);
        const Sample sampleB = Form::B(frame);
        memcpy(a, &sampleA, sizeof sampleA);
        memcpy(b, &sampleB, sizeof sampleB);
    }
}

// Frames from..to of one channel alone, for a FIFO with more room than the other.
template <class Form, typename Form::Sample (*Take)(const UCHAR*)>
void SplitRest(RoomCursor& room, const UCHAR* data, ULONG from, ULONG to) {
    using Sample = typename Form::Sample;
    while (from < to) {
        const ULONG n = room.left < to - from ? room.left : to - from;
        const UCHAR* frame = data + SIZE_T{from} * DEVICE_FRAME_BYTES;
        for (ULONG j = 0; j < n; ++j, frame += DEVICE_FRAME_BYTES) {
            const Sample sample = Take(frame);
            memcpy(room.at + SIZE_T{j} * sizeof sample, &sample, sizeof sample);
        }
        room.Advance<Sample>(n);
        from += n;
    }
}

// Both channels of a packet split straight into the ASIO capture FIFOs' rings in one pass, under both
// FIFOs' locks; a full FIFO drops what does not fit.
template <class Form>
void SplitIntoAsioFifos(ItemFifo& fifoA, ItemFifo& fifoB, const UCHAR* data, ULONG frames) {
    using Sample = typename Form::Sample;
    const ItemFifo::View viewA = fifoA.WriteView(frames);
    const ItemFifo::View viewB = fifoB.WriteView(frames);
    RoomCursor roomA(viewA);
    RoomCursor roomB(viewB);
    const ULONG both = viewA.Count() < viewB.Count() ? viewA.Count() : viewB.Count();
    ULONG done = 0;
    while (done < both) {
        ULONG n = both - done;
        if (roomA.left < n) n = roomA.left;
        if (roomB.left < n) n = roomB.left;
        SplitBoth<Form>(roomA.at, roomB.at, data + SIZE_T{done} * DEVICE_FRAME_BYTES, n);
        roomA.Advance<Sample>(n);
        roomB.Advance<Sample>(n);
        done += n;
    }
    // The two advance together; a FIFO with more room than the other would take its rest alone.
    SplitRest<Form, Form::A>(roomA, data, done, viewA.Count());
    SplitRest<Form, Form::B>(roomB, data, done, viewB.Count());
    fifoA.CommitWrite(viewA.Count());
    fifoB.CommitWrite(viewB.Count());
}

// A packet's frames into a capture stream's ring in one sample form and channel count, chosen once a
// packet rather than once a sample; returns the offset after them.
template <ULONG Format, ULONG Channels>
ULONG WriteStreamFrames(UCHAR* ring, ULONG size, ULONG offset, const UCHAR* data, ULONG frames) {
    const ULONG mask = size - 1;
    for (ULONG j = 0; j < frames; ++j) {
        for (ULONG c = 0; c < Channels; ++c) {
            const UCHAR* s = data + DEVICE_FRAME_BYTES * j + 3 * c;
            if constexpr (Format == STREAM_FORMAT_32BIT) {
                // Zero, then the sample's three bytes: the channel's wide form, stored as one word.
                const UCHAR* frame = data + DEVICE_FRAME_BYTES * j;
                const ULONG word = c == 0 ? Wide::A(frame) : Wide::B(frame);
                memcpy(ring + offset, &word, sizeof word);
                offset = (offset + 4) & mask;
            } else if constexpr (Format == STREAM_FORMAT_24BIT) {
                for (ULONG b = 0; b < 3; ++b) {
                    ring[offset] = s[b];
                    if (++offset == size) offset = 0;
                }
            } else {
                memcpy(ring + offset, s + 1, 2);
                offset = (offset + 2) & mask;
            }
        }
    }
    return offset;
}

template <ULONG Format>
ULONG WriteStreamRing(const TransportStream& stream, ULONG offset, const UCHAR* data, ULONG frames,
                      ULONG channels) {
    return channels == 2 ? WriteStreamFrames<Format, 2>(stream.buffer, stream.size, offset, data, frames)
                         : WriteStreamFrames<Format, 1>(stream.buffer, stream.size, offset, data, frames);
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
    ULONG before = 0;
    ULONG afterA = 0;
    ULONG afterB = 0;
    LockedFifo::WriteBoth(*fifoA, *fifoB, [&](ItemFifo& ringA, ItemFifo& ringB) {
        before = ringA.Count();
        if (sampleBytes == 4)
            SplitIntoAsioFifos<Wide>(ringA, ringB, data, frames);
        else
            SplitIntoAsioFifos<Narrow>(ringA, ringB, data, frames);
        afterA = ringA.Count();
        afterB = ringB.Count();
    });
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
    WriteChannels<Wide>(device.hostCaptureFifo[0], device.hostCaptureFifo[1], data, frames);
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
    ULONG offset = stream.ringOffset;
    switch (format) {
        case STREAM_FORMAT_32BIT:
            offset = WriteStreamRing<STREAM_FORMAT_32BIT>(stream, offset, data, frames, channels);
            break;
        case STREAM_FORMAT_24BIT:
            offset = WriteStreamRing<STREAM_FORMAT_24BIT>(stream, offset, data, frames, channels);
            break;
        case STREAM_FORMAT_16BIT:
            offset = WriteStreamRing<STREAM_FORMAT_16BIT>(stream, offset, data, frames, channels);
            break;
        default: break;
    }
    stream.ringOffset = offset;
    const ULONG sampleBytes = format == STREAM_FORMAT_32BIT ? 4 : format == STREAM_FORMAT_24BIT ? 3 : 2;
    // Release: a reader that acquires the position sees every byte it covers.
    stream.position.Publish(stream.position + sampleBytes * channels * frames);  // its one writer
    return STATUS_SUCCESS;
}
