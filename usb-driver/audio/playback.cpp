// The playback transfers: the 24 contexts and their free list, the completion, the stop and the
// teardown.
#include "usb-driver/audio/playback.h"

#include "usb-driver/audio/engine_restart.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

constexpr LONGLONG PENDING_POLL_100NS = 5000;  // 0.5 ms

void ReturnContext(FunctionDevice& device, TransferContext* context) {
    if (device.playbackFreeList) device.playbackFreeList->Write(&context, 1);
}

TransferContext* CreatePlaybackContext(FunctionDevice& device) {
    TransferContext* context = CreateTransferContext(device, device.usbDevice, TRANSFER_BUFFER_BYTES);
    if (!context) return nullptr;
    // The builder sets the packets, the start frame and the flags at every use.
    context->urb =
        device.playbackPipe.BuildIsochUrb(TRANSFER_MAX_PACKETS, ISO_PACKET_MAX_BYTES, context->buffer,
                                          TRANSFER_BUFFER_BYTES, USBD_TRANSFER_DIRECTION_OUT, 0);
    if (!context->urb) {
        FreeTransferContext(context);
        return nullptr;
    }
    context->pipe = &device.playbackPipe;
    return context;
}

}  // namespace

NTSTATUS CreatePlaybackTransfers(FunctionDevice& device) {
    ULONG made = 0;
    for (TransferContext* c = device.playbackContextList; c; c = c->link) ++made;
    for (; made < PLAYBACK_CONTEXTS; ++made) {
        TransferContext* context = CreatePlaybackContext(device);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        context->link = device.playbackContextList;
        device.playbackContextList = context;
        ReturnContext(device, context);
    }
    return STATUS_SUCCESS;
}

// Either the IRP or the URB may carry the failure; both restart the engine.
NTSTATUS OnPlaybackComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<TransferContext*>(contextPointer);
    FunctionDevice& device = *context->device;
    const _URB_ISOCH_TRANSFER& t = context->urb->UrbIsochronousTransfer;
    const bool failed = !NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(t.Hdr.Status) || t.ErrorCount != 0;
    if (DeviceIsRunning(device) && failed) QueueEngineRestart(device);
    ReturnContext(device, context);
    // Last: once the transfer has left both counts, the stop may reset the pipe and the removal free it.
    device.playbackPending.Decrement();
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void StopPlayback(FunctionDevice& device) {
    device.playbackPipe.AbortUsbPipe();
    while (device.playbackPending.Read() != 0) Delay(PENDING_POLL_100NS);
    device.playbackPipe.ResetUsbPipe();
    device.playbackArmed = 0;
    FlushFifo(device.asioPlaybackFifo[0]);
    FlushFifo(device.asioPlaybackFifo[1]);
    FlushFifo(device.packetSizeFifo);
    device.heldPacketCount = 0;
    device.hostPort.captureBytes = 0;
    device.hostPort.playbackCredit = 0;
    device.hostPort.positionSynced = 0;
    device.hostPort.audio.blockWaiting = 0;
    for (LockedFifo* fifo : device.hostCaptureFifo) FlushFifo(fifo);
    // A current context stays current, empty.
    device.playbackPackets = 0;
    device.playbackBytes = 0;
}

void DestroyPlaybackTransfers(FunctionDevice& device) {
    while (TransferContext* context = device.playbackContextList) {
        device.playbackContextList = context->link;
        FreeUrb(context->urb);
        FreeTransferContext(context);
    }
    device.currentPlaybackContext = nullptr;
}
