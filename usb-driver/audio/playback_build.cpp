// The playback builder: the waiting capture packet sizes become transfers of up to 25 packets at
// consecutive USB frames, each packet mixed from every ready source; and the ASIO output copy that
// feeds it once a period.
#include <algorithm>
#include <cstddef>

#include "platform/kernel/rtl_string.h"
#include "usb-driver/audio/playback.h"
#include "usb-driver/audio/playback_mix.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

const UCHAR g_silence[ASIO_STAGING_BYTES] = {};
static_assert(HELD_PACKET_SIZES >= TRANSFER_MAX_PACKETS, "a transfer's sizes are held at once");

bool FrameBefore(ULONG a, ULONG b) {
    return static_cast<LONG>(a - b) < 0;
}

// The first frame a transfer may still start at: the capture transfer in flight has begun by now, so
// frames before it and a few after its start are gone or too close.
ULONG EarliestPlaybackFrame(FunctionDevice& device) {
    ULONG latest = device.captureContext[0] ? device.captureContext[0]->startFrame : 0;
    for (const TransferContext* context : device.captureContext)
        if (context && FrameBefore(latest, context->startFrame)) latest = context->startFrame;
    return latest + PLAYBACK_START_OFFSET;
}

// Enough ASIO output for t bytes of device frames in both FIFOs.
bool AsioShort(FunctionDevice& device, ULONG t) {
    for (LockedFifo* fifo : device.asioPlaybackFifo) {
        const ULONG c = fifo->Unlocked().Count();  // both of its ends run in this completion
        if ((3 * c / 2 & ~1u) < t) return true;
    }
    return false;
}

struct Sources {
    bool host = false;    // the outside client's block was taken by this call
    bool asio = false;    // its output counts for readiness
    bool render = false;  // the render stream runs
};

bool Ready(FunctionDevice& device, const Sources& sources, ULONG t) {
    if (!sources.host && !sources.asio && !sources.render) return false;
    if (sources.host && device.hostPort.playbackCredit < t) return false;
    return !(sources.asio && AsioShort(device, t));
}

// Packets of any size up to ISO_PACKET_MAX_BYTES that this pass makes for certain: room in the context,
// and what the sources hold as each packet takes its share. Sizes are taken from the FIFO this many at
// a time, so that every size taken is sent and the FIFO holds and drops what it did one at a time.
ULONG SurelyMade(FunctionDevice& device, const Sources& sources) {
    if (!sources.host && !sources.asio && !sources.render) return 0;
    ULONG packets = TRANSFER_MAX_PACKETS - device.playbackPackets;
    if (sources.host) packets = std::min(packets, device.hostPort.playbackCredit / ISO_PACKET_MAX_BYTES);
    if (sources.asio) {
        // A FIFO of c bytes is ready for any packet while c is at least two thirds of the largest one;
        // a packet takes at most its frames in the widest samples.
        constexpr ULONG readyBytes = 2 * ISO_PACKET_MAX_BYTES / 3;
        constexpr ULONG takenBytes = PACKET_MAX_FRAMES * sizeof(ULONG);
        for (LockedFifo* fifo : device.asioPlaybackFifo) {
            const ULONG c = fifo->Unlocked().Count();
            packets = std::min(packets, c < readyBytes ? 0 : (c - readyBytes) / takenBytes + 1);
        }
    }
    return packets;
}

// The sizes of one call of the builder. Only the capture completion that calls it writes the FIFO, so
// once a read comes back short the FIFO stays empty for the rest of the call.
struct PacketSizes {
    FunctionDevice& device;
    bool drained = false;

    // The next size, the ones held back last time first; zero when none waits.
    ULONG Peek(const Sources& sources) {
        if (device.heldPacketCount == 0) {
            if (drained) return 0;
            const ULONG want = std::max(SurelyMade(device, sources), 1u);
            device.heldPacketFirst = 0;
            device.heldPacketCount = device.packetSizeFifo->Read(device.heldPacketSizes, want);
            drained = device.heldPacketCount < want;
            if (device.heldPacketCount == 0) return 0;
        }
        return device.heldPacketSizes[device.heldPacketFirst];
    }
    void Take() {
        ++device.heldPacketFirst;
        --device.heldPacketCount;
    }
};

void MakePacket(FunctionDevice& device, UCHAR* packet, ULONG t, const Sources& sources) {
    const ULONG frames = t / DEVICE_FRAME_BYTES;
    const bool asio = sources.asio && device.asioStreaming;
    // The ASIO samples alone are stored over every byte; any other packet starts as silence.
    if (sources.host || !asio) RtlZeroMemory(packet, t);
    if (sources.host) MixHostOutput(device, packet, t);
    // Without output buffers nothing feeds the FIFOs; what a FIFO lacks plays as silence, never as
    // the samples of an earlier packet.
    if (asio) {
        const ULONG sampleBytes = device.asioSampleBytes;
        const ULONG bytes = frames * sampleBytes;
        UCHAR(&staging)[2][ASIO_STAGING_BYTES] = device.asioPlaybackStaging;
        for (ULONG c = 0; c < 2; ++c) {
            const ULONG read = device.asioPlaybackFifo[c]->Unlocked().Read(staging[c], bytes);
            if (read < bytes) RtlZeroMemory(staging[c] + read, bytes - read);
        }
        // Only the outside client's output comes before; without it the packet is still silence.
        if (sources.host)
            MixAsioSamples(packet, frames, staging[0], staging[1], sampleBytes);
        else
            StoreAsioSamples(packet, frames, staging[0], staging[1], sampleBytes);
    }
    if (sources.render) MixRenderStream(packet, frames, device.streams[TRANSPORT_STREAM_RENDER]);
}

// Submits the current context's packets at the next playback frame. False when the context could not
// go out and building should stop for this call.
bool SubmitCurrent(FunctionDevice& device) {
    TransferContext* context = device.currentPlaybackContext;
    const ULONG packets = device.playbackPackets;
    _URB_ISOCH_TRANSFER& t = context->urb->UrbIsochronousTransfer;
    const USHORT length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
    // The packet offsets and statuses are set; the header and the fields before the packets are not.
    RtlZeroMemory(&t, offsetof(_URB_ISOCH_TRANSFER, IsoPacket));
    t.Hdr.Length = length;
    t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.PipeHandle = context->pipe->Handle();
    t.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    t.TransferBufferLength = device.playbackBytes;
    t.TransferBuffer = context->buffer;
    t.NumberOfPackets = packets;
    t.StartFrame = device.nextPlaybackFrame;
    context->startFrame = device.nextPlaybackFrame;
    device.nextPlaybackFrame += packets;
    ReuseTransferIrp(context);
    context->irp->IoStatus.Status = STATUS_SUCCESS;

    device.currentPlaybackContext = nullptr;
    device.playbackPackets = 0;
    device.playbackBytes = 0;
    // The library fails a submission without a lower device before anything runs the completion.
    if (!device.playbackSubmitEnable || !device.usbDevice.LowerDevice()) {
        device.playbackFreeList->Write(&context, 1);
        return device.playbackSubmitEnable != 0;
    }
    device.EnterIrp();
    device.playbackPending.Increment();
    device.playbackTransfers.Increment();
    // A refused transfer still reaches the completion, which asks for the restart.
    return NT_SUCCESS(
        device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, OnPlaybackComplete, context));
}

// One pass: packets into the current context until a size is missing, a source is short or the
// context is full; then the submission. True when the pass made a packet and the next one may run.
bool PackOnePass(FunctionDevice& device, const Sources& sources, PacketSizes& sizes) {
    TransferContext*& context = device.currentPlaybackContext;
    if (!context && device.playbackFreeList->Read(&context, 1) == 0) return false;
    bool made = false;
    for (ULONG t; (t = sizes.Peek(sources)) != 0;) {
        if (t > ISO_PACKET_MAX_BYTES) {  // never from the capture path; held, it would block the rest
            sizes.Take();
            continue;
        }
        // Held, it goes first next time.
        if (!Ready(device, sources, t) || device.playbackPackets == TRANSFER_MAX_PACKETS) break;
        sizes.Take();
        MakePacket(device, static_cast<UCHAR*>(context->buffer) + device.playbackBytes, t, sources);
        USBD_ISO_PACKET_DESCRIPTOR& packet =
            context->urb->UrbIsochronousTransfer.IsoPacket[device.playbackPackets];
        packet.Offset = device.playbackBytes;
        packet.Length = 0;
        packet.Status = USBD_STATUS_SUCCESS;
        ++device.playbackPackets;
        device.playbackBytes += t;
        made = true;
    }
    if (sources.render) CallClientNotifyCallback(device, TRANSPORT_STREAM_RENDER);
    if (device.playbackPackets > 0 && !SubmitCurrent(device)) return false;
    return made;
}

}  // namespace

void BuildPlaybackTransfer(FunctionDevice& device) {
    if (!device.packetSizeFifo || !device.playbackFreeList || !device.asioPlaybackFifo[0] ||
        !device.asioPlaybackFifo[1])
        return;
    // A close of the client's audio waits for this to leave its buffers.
    const KIRQL irql = LockHostAudio(device);
    const HostBlockResult block = DeliverHostBlock(device);
    Sources sources;
    sources.host = block.taken;
    sources.asio = device.asioOutputMask != 0;
    // Held for the whole call: a stop waits until no packet of it reads the ring any more.
    TransportStream& render = device.streams[TRANSPORT_STREAM_RENDER];
    sources.render = StreamIsRunning(device, TRANSPORT_STREAM_RENDER) && EnterRunningStream(render);
    // Packets that waited for a source leave the frames they were meant for behind.
    const ULONG earliest = EarliestPlaybackFrame(device);
    if (FrameBefore(device.nextPlaybackFrame, earliest)) device.nextPlaybackFrame = earliest;
    PacketSizes sizes{device};
    while (PackOnePass(device, sources, sizes)) {
    }
    if (sources.render) LeaveStream(render);
    FinishHostBlock(device, block);
    UnlockHostAudio(device, irql);
}

// Without a lock: the builder that reads these FIFOs runs in the same capture completion.
void CopyAsioOutputHalf(FunctionDevice& device, ULONG half) {
    const ULONG n = device.asioBufferSize * device.asioSampleBytes;
    for (ULONG c = 0; c < ASIO_OUTPUT_BUFFERS; ++c) {
        LockedFifo* fifo = device.asioPlaybackFifo[c];
        if (!fifo) continue;
        const UCHAR* source = device.asioBuffers.output[c].kernel[half & 1];
        if (source) {
            fifo->Unlocked().Write(source, n);  // a full FIFO takes what fits
            continue;
        }
        // A missing buffer plays silence: both FIFOs always advance together.
        for (ULONG done = 0; done < n; done += ASIO_STAGING_BYTES) {
            const ULONG chunk = n - done < ASIO_STAGING_BYTES ? n - done : ASIO_STAGING_BYTES;
            fifo->Unlocked().Write(g_silence, chunk);
        }
    }
}
