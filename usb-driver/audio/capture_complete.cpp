// The capture completion: packet checks, the frame ring and the rate measurement, distribution to the
// consumers, the call to the playback builder, and the size of the next transfer.
#include "usb-driver/audio/capture.h"
#include "usb-driver/audio/engine_restart.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

// Frames of one block boundary's margin, and the boundaries a resubmitted transfer reaches ahead.
constexpr ULONG BOUNDARY_MARGIN_FRAMES = 10;
constexpr ULONG BLOCKS_AHEAD = 2;

struct Boundary {
    LONG packet = -1;  // index of the packet that holds the last boundary of the transfer
    LONG offset = -1;  // its frame offset within that packet
};

bool IsGoodPacket(const USBD_ISO_PACKET_DESCRIPTOR& packet) {
    const ULONG frames = packet.Length / DEVICE_FRAME_BYTES;
    return USBD_SUCCESS(packet.Status) && packet.Length % DEVICE_FRAME_BYTES == 0 &&
           frames >= PACKET_MIN_FRAMES && frames <= PACKET_MAX_FRAMES;
}

void EnterFrameRing(FunctionDevice& device, ULONG frames) {
    USHORT& entry = device.frameRing[device.frameRingIndex];
    device.frameRingSum = device.frameRingSum - entry + frames;
    entry = static_cast<USHORT>(frames);
    if (++device.frameRingIndex == FRAME_RING_ENTRIES) {
        device.frameRingIndex = 0;
        device.frameRingValid = 1;
    }
}

// The frames of one second of USB frames are the input's rate in Hz.
void MeasureInputRate(FunctionDevice& device, ULONG frames) {
    device.rateFrameSum = static_cast<USHORT>(device.rateFrameSum + frames);
    if (++device.ratePacketCount < RATE_WINDOW_PACKETS) return;
    if (device.rateFrameSum != device.lastMeasuredRate) {
        FollowInputRate(*device.surface, device.rateFrameSum);
        device.lastMeasuredRate = device.rateFrameSum;
    }
    device.rateFrameSum = 0;
    device.ratePacketCount = 0;
}

// Returns true when the packet wrote data of the running capture stream.
bool Distribute(FunctionDevice& device, const UCHAR* data, ULONG frames, ULONG i, Boundary& boundary) {
    const LONG offset = DistributeAsioCapture(device, data, frames);
    if (offset != -1) boundary = {static_cast<LONG>(i), offset};
    if (device.hostPort.hostAudioOn.Acquire()) {
        device.hostPort.captureBytes += frames * DEVICE_FRAME_BYTES;
        PushHostCapture(device, data, frames);
    }
    bool wroteStream = false;
    TransportStream& stream = device.streams[TRANSPORT_STREAM_CAPTURE];
    if (StreamIsRunning(device, TRANSPORT_STREAM_CAPTURE) && EnterRunningStream(stream)) {
        wroteStream = WriteStreamCapture(device, data, frames, TRANSPORT_STREAM_CAPTURE) == STATUS_SUCCESS;
        LeaveStream(stream);
    }
    if (device.tunerOn && !device.tunerAnalysisItem && device.tunerInputChannel < TUNER_CHANNELS)
        CollectTunerSamples(device, data, frames);
    return wroteStream;
}

// The first two completions size their transfers to one block and a packet more.
void ResubmitStartUp(FunctionDevice& device, TransferContext* context) {
    const ULONG packets =
        device.frameRingValid ? device.blockSize * FRAME_RING_ENTRIES / device.frameRingSum + 1 : 0;
    if (packets == 0 || packets > TRANSFER_MAX_PACKETS) {
        QueueEngineRestart(device);
        return;
    }
    // A transfer that the USB stack refuses still reaches the completion, with its error.
    SubmitCaptureTransfer(device, context, packets);
    if (++device.captureStartCount == CAPTURE_STEADY) {
        device.playbackArmed = 1;
        device.nextPlaybackFrame = device.nextCaptureFrame + PLAYBACK_START_OFFSET;
    }
}

// The new transfer starts after the other one in flight and ends with the packet that holds the
// boundary two blocks after this one, with a margin; frames become packets at the measured rate.
void ResubmitSteady(FunctionDevice& device, TransferContext* context, const Boundary& boundary) {
    if (boundary.packet < 0) {
        QueueEngineRestart(device);
        return;
    }
    const ULONG framesAhead = static_cast<ULONG>(boundary.offset) + BLOCKS_AHEAD * device.blockSize;
    const ULONG packets = (FRAME_RING_ENTRIES * framesAhead + FRAME_RING_ENTRIES * BOUNDARY_MARGIN_FRAMES) /
                              device.frameRingSum -
                          device.nextCaptureFrame + context->startFrame +
                          static_cast<ULONG>(boundary.packet) + 1;
    // Unsigned: a size at or below zero is out of range as well; a transfer of no packets is never sent.
    if (packets == 0 || packets > TRANSFER_MAX_PACKETS ||
        !NT_SUCCESS(SubmitCaptureTransfer(device, context, packets)))
        QueueEngineRestart(device);
}

void CompleteCapture(FunctionDevice& device, PIRP irp, TransferContext* context) {
    if (!DeviceIsRunning(device)) {
        device.playbackSubmitEnable = 0;
        return;
    }
    // A failed packet is a bad packet below; the transfer as a whole failed only when every one did.
    _URB_ISOCH_TRANSFER& t = context->urb->UrbIsochronousTransfer;
    if (!NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(t.Hdr.Status)) {
        QueueEngineRestart(device);
        return;
    }
    const auto* buffer = static_cast<const UCHAR*>(context->buffer);
    const bool digitalInput = device.surface && IsDigitalInput(*device.surface);
    bool badPacket = false;
    bool wroteStream = false;
    Boundary boundary;
    // The good packets' sizes, in order, go into the FIFO in one write: nothing reads it before the
    // builder below, and a full FIFO still drops the latest ones.
    ULONG sizes[TRANSFER_MAX_PACKETS];
    ULONG goodPackets = 0;
    const ULONG packets = t.NumberOfPackets < TRANSFER_MAX_PACKETS ? t.NumberOfPackets : TRANSFER_MAX_PACKETS;
    for (ULONG i = 0; i < packets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[i];
        if (!IsGoodPacket(packet)) {
            packet.Status = USBD_STATUS_SUCCESS;
            QueueEngineRestart(device);
            badPacket = true;
            continue;
        }
        const ULONG bytes = packet.Length;
        const ULONG frames = bytes / DEVICE_FRAME_BYTES;
        EnterFrameRing(device, frames);
        if (digitalInput) MeasureInputRate(device, frames);
        if (device.frameRingValid && device.captureStartCount == CAPTURE_STEADY)
            wroteStream |= Distribute(device, buffer + packet.Offset, frames, i, boundary);
        sizes[goodPackets++] = bytes;
    }
    if (goodPackets && device.packetSizeFifo) device.packetSizeFifo->Write(sizes, goodPackets);
    if (wroteStream) CallClientNotifyCallback(device, TRANSPORT_STREAM_CAPTURE);
    if (device.playbackArmed && !badPacket && device.engineBusy.Read() == 0 &&
        device.captureStartCount == CAPTURE_STEADY)
        BuildPlaybackTransfer(device);
    if (!device.captureRunning || badPacket) return;
    if (device.captureStartCount < CAPTURE_STEADY)
        ResubmitStartUp(device, context);
    else
        ResubmitSteady(device, context, boundary);
}

}  // namespace

// The transfers of the record pipe complete one at a time, in the order of their start frames.
NTSTATUS OnCaptureComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<TransferContext*>(contextPointer);
    FunctionDevice& device = *context->device;
    CompleteCapture(device, irp, context);
    // Last: once the transfer has left both counts, the engine's stop may reuse its IRP and the
    // removal may free it.
    device.capturePending.Decrement();
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}
