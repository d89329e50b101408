// The capture path's two transfers: made at start, submitted at explicit frames, drained by the stop.
#include "usb-driver/audio/capture.h"
#include "platform/kernel/rtl_string.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

constexpr LONGLONG PENDING_POLL_100NS = 10 * DELAY_1MS;
constexpr LONGLONG RESET_SETTLE_100NS = 50 * DELAY_1MS;
constexpr ULONG CAPTURE_TRANSFER_FLAGS = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

}  // namespace

// A failure does not undo the rest: each FIFO is still tried, and whatever was made stays in the
// device for DestroyCaptureResources. A missing FIFO overrides the transfers' status.
NTSTATUS CreateCaptureResources(FunctionDevice& device) {
    NTSTATUS status = CreateCaptureTransfers(device, device.capturePipe);
    for (LockedFifo*& fifo : device.hostCaptureFifo) {
        if (!fifo) fifo = LockedFifo::Create(sizeof(ULONG), HOST_CAPTURE_FIFO_SAMPLES);
        if (!fifo) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    return status;
}

NTSTATUS CreateCaptureTransfers(FunctionDevice& device, UsbPipeObject& pipe) {
    for (TransferContext*& slot : device.captureContext) {
        if (slot) continue;
        TransferContext* context = CreateTransferContext(device, device.usbDevice, TRANSFER_BUFFER_BYTES);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        context->urb = pipe.BuildIsochUrb(TRANSFER_MAX_PACKETS, ISO_PACKET_MAX_BYTES, context->buffer,
                                          TRANSFER_BUFFER_BYTES, CAPTURE_TRANSFER_FLAGS, 0);
        if (!context->urb) {
            FreeTransferContext(context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        context->pipe = &pipe;
        // Stored only once the URB exists, so a filled slot is complete and the check above can
        // skip it.
        slot = context;
    }
    return STATUS_SUCCESS;
}

NTSTATUS SubmitCaptureTransfer(FunctionDevice& device, TransferContext* context, ULONG packets) {
    if (!context || packets == 0 || packets > TRANSFER_MAX_PACKETS) return STATUS_INVALID_PARAMETER;
    // The library fails a submission without a lower device before anything runs the completion.
    if (!device.usbDevice.LowerDevice()) return STATUS_NO_SUCH_DEVICE;
    ReuseTransferIrp(context);
    context->irp->IoStatus.Status = STATUS_SUCCESS;

    _URB_ISOCH_TRANSFER& t = context->urb->UrbIsochronousTransfer;
    // The limit of 25 packets keeps this inside the URB built for that many; clearing also removes
    // the packet lengths and statuses of the last run.
    RtlZeroMemory(&t, GET_ISO_URB_SIZE(packets));
    t.Hdr.Length = GET_ISO_URB_SIZE(packets);
    t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.PipeHandle = context->pipe->Handle();  // bound again by every configuration selection
    t.TransferFlags = CAPTURE_TRANSFER_FLAGS;
    // For 3 packets the length is 900 bytes and the offsets below are 0, 300 and 600.
    t.TransferBufferLength = ISO_PACKET_MAX_BYTES * packets;
    t.TransferBuffer = context->buffer;
    t.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) t.IsoPacket[i].Offset = ISO_PACKET_MAX_BYTES * i;
    t.StartFrame = device.nextCaptureFrame;
    // Kept because ResubmitSteady sizes the next transfer from it. With nextCaptureFrame at 1000
    // and 20 packets, this transfer covers frames 1000 to 1019 and the next starts at 1020.
    context->startFrame = device.nextCaptureFrame;
    device.nextCaptureFrame += packets;

    // Counted before the submission, because the completion may run before the call returns, and
    // it lowers both counts.
    device.EnterIrp();
    device.capturePending.Increment();
    return device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, OnCaptureComplete, context);
}

// The transfers in flight complete within their scheduled frames and are not resubmitted.
void StopCapture(FunctionDevice& device) {
    // Cleared before the wait, or completions would keep resubmitting. One that already saw the
    // flag set raises capturePending for its new transfer before lowering it for the old, so the
    // count cannot reach zero in between.
    device.captureRunning = 0;
    while (device.capturePending.Read() != 0) Delay(PENDING_POLL_100NS);
    device.capturePipe.ResetUsbPipe();
    Delay(RESET_SETTLE_100NS);
}

void DestroyCaptureResources(FunctionDevice& device) {
    for (TransferContext*& context : device.captureContext) {
        if (!context) continue;
        FreeUrb(context->urb);
        FreeTransferContext(context);
        context = nullptr;
    }
    for (LockedFifo*& fifo : device.hostCaptureFifo) {
        LockedFifo::Destroy(fifo);
        fifo = nullptr;
    }
}

void ResetCaptureState(FunctionDevice& device) {
    // Cleared together with the sum, from which EnterFrameRing subtracts the entry it replaces.
    RtlZeroMemory(device.frameRing, sizeof device.frameRing);
    device.frameRingIndex = 0;
    device.frameRingSum = 0;
    device.frameRingValid = 0;
    device.captureStartCount = 0;
    device.asioReadyBits = 0;
    // Starts at 1, so the first boundary lies blockSize samples into the FIFO; at 0 the boundary
    // test in DistributeAsioCapture could not succeed.
    device.blockCounter = 1;
    device.rateFrameSum = 0;
    device.ratePacketCount = 0;
    device.lastMeasuredRate = RATE_NONE;
}
