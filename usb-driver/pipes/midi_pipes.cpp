#include "usb-driver/pipes/midi_pipes.h"

#include "usb-driver/audio/transport_client.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/host_surface_midi.h"
#include "usb-driver/surface/surface_translation_tables.h"
#include "usb-driver/transfer/transfer_context.h"
#include "usb-driver/transfer/transfer_pool.h"

namespace {

constexpr ULONG MIDI_PACKET_BYTES = 4;
constexpr ULONG MIDI_IN_TRANSFER_FLAGS = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

NTSTATUS MidiOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* c = static_cast<TransferContext*>(context);
    return OnMidiOutComplete(*c->device, irp, *c);
}

NTSTATUS MidiInCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* c = static_cast<TransferContext*>(context);
    return OnMidiInComplete(*c->device, irp, *c);
}

TransferContext* TakeMidiOutContext(FunctionDevice& device) {
    return TakePooledContext(device.midiOutPool, device.midiOutLock);
}

void GiveBackMidiOutContext(FunctionDevice& device, TransferContext* context) {
    ReturnPooledContext(device.midiOutPool, device.midiOutLock, context);
}

// A stop or a removal pending or done, a surprise removal, or sleep.
bool WindingDown(FunctionDevice& device) {
    switch (device.State()) {
        case PnpDeviceState::StopPending:
        case PnpDeviceState::Stopped:
        case PnpDeviceState::RemovePending:
        case PnpDeviceState::SurpriseRemoved:
        case PnpDeviceState::Removed: return true;
        default: return device.sleeping != 0;
    }
}

void TapMidiInEvent(FunctionDevice& device, MidiEventWord word) {
    KIRQL irql;
    KeAcquireSpinLock(&device.midiInTapLock, &irql);
    if (device.midiInTapCount == MIDI_IN_TAP_CAPACITY) {
        device.midiInTapFirst = (device.midiInTapFirst + 1) % MIDI_IN_TAP_CAPACITY;
        --device.midiInTapCount;
    }
    device.midiInTap[(device.midiInTapFirst + device.midiInTapCount) % MIDI_IN_TAP_CAPACITY] = word;
    ++device.midiInTapCount;
    KeReleaseSpinLock(&device.midiInTapLock, irql);
}

void DeliverMidiInEvent(FunctionDevice& device, MidiEventWord word) {
    TapMidiInEvent(device, word);
    HostPortReceive(device.hostPort, word);
    CallClientMidiCallback(device, &word);
    if (g_diagEnabled)
        g_trace.Trace(0, "%x %x %x\n", MidiEventByte(word, 0), MidiEventByte(word, 1),
                      MidiEventByte(word, 2));
}

}  // namespace

NTSTATUS CreateMidiOutPool(FunctionDevice& device) {
    const NTSTATUS status = CreateTransferPool(device.midiOutPool, device.midiOutLock, MIDI_OUT_CONTEXTS);
    if (!NT_SUCCESS(status)) return status;
    for (ULONG made = 0; made < MIDI_OUT_CONTEXTS; ++made) {
        TransferContext* context = CreateTransferContext(device, device.usbDevice, MIDI_PACKET_BYTES);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        context->pipe = &device.midiOutPipe;
        GiveBackMidiOutContext(device, context);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SendMidiPacket(FunctionDevice& device, UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    if (header >> 4 == SURFACE_MIDI_CABLE) {
        if (device.surface)
            ParseHostSurfaceMidi(*device.surface, MakeMidiEventWord(header, midi0, midi1, midi2));
        return STATUS_SUCCESS;
    }
    // Without a lower device nothing would ever run the completion.
    if (!device.usbDevice.LowerDevice()) return STATUS_IO_DEVICE_ERROR;
    TransferContext* context = TakeMidiOutContext(device);
    if (!context) return STATUS_IO_DEVICE_ERROR;
    auto* bytes = static_cast<UCHAR*>(context->buffer);
    bytes[0] = header;
    bytes[1] = midi0;
    bytes[2] = midi1;
    bytes[3] = midi2;
    context->urb = device.midiOutPipe.BuildTransferUrb(context->buffer, MIDI_PACKET_BYTES, 0);
    if (!context->urb) {
        // A failure the senders that retry can retry.
        GiveBackMidiOutContext(device, context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device.EnterIrp();
    return device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, MidiOutCompletion, context);
}

// A failed packet is lost without a word: the transfer's status is not looked at.
NTSTATUS OnMidiOutComplete(FunctionDevice& device, PIRP, TransferContext& context) {
    ReuseTransferIrp(&context);
    FreeUrb(context.urb);
    context.urb = nullptr;
    GiveBackMidiOutContext(device, &context);
    // Last: once the transfer has left the count, the removal may free the pool.
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void DestroyMidiOutPool(FunctionDevice& device) {
    DestroyTransferPool(device.midiOutPool, device.midiOutLock);
}

ULONG MidiOutContextsFree(FunctionDevice& device) {
    return PooledContextCount(device.midiOutPool, device.midiOutLock);
}

NTSTATUS StartMidiInReads(FunctionDevice& device) {
    device.midiInReads = nullptr;
    for (ULONG made = 0; made < MIDI_IN_READS; ++made) {
        TransferContext* context = CreateTransferContext(device, device.usbDevice, MIDI_IN_READ_BYTES);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        context->pipe = &device.midiInPipe;
        context->urb =
            device.midiInPipe.BuildTransferUrb(context->buffer, MIDI_IN_READ_BYTES, MIDI_IN_TRANSFER_FLAGS);
        if (!context->urb) {
            FreeTransferContext(context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        context->link = device.midiInReads;
        device.midiInReads = context;
        SubmitMidiInRead(device, *context);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SubmitMidiInRead(FunctionDevice& device, TransferContext& context) {
    if (!device.usbDevice.LowerDevice()) return STATUS_NO_SUCH_DEVICE;
    ReuseTransferIrp(&context);
    context.irp->IoStatus.Status = STATUS_SUCCESS;
    ResetTransferUrb(context, device.midiInPipe.Handle(), MIDI_IN_READ_BYTES, MIDI_IN_TRANSFER_FLAGS);
    device.EnterIrp();
    return device.usbDevice.TransmitUrbInIrp(context.irp, context.urb, MidiInCompletion, &context);
}

NTSTATUS OnMidiInComplete(FunctionDevice& device, PIRP irp, TransferContext& context) {
    if (WindingDown(device)) {
        device.LeaveIrp();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    const _URB_BULK_OR_INTERRUPT_TRANSFER& t = context.urb->UrbBulkOrInterruptTransfer;
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        // A length the buffer cannot hold is not believed beyond the buffer.
        const ULONG length =
            t.TransferBufferLength < MIDI_IN_READ_BYTES ? t.TransferBufferLength : MIDI_IN_READ_BYTES;
        const auto* bytes = static_cast<const UCHAR*>(context.buffer);
        for (ULONG k = 0; k + MIDI_PACKET_BYTES <= length; k += MIDI_PACKET_BYTES)
            DeliverMidiInEvent(device, MakeMidiEventWord(bytes[k], bytes[k + 1], bytes[k + 2], bytes[k + 3]));
    }
    const bool failed = !NT_SUCCESS(irp->IoStatus.Status) || USBD_ERROR(t.Hdr.Status);
    // The next read is in the count before this one leaves it, so the removal's wait sees no gap.
    if (!failed) SubmitMidiInRead(device, context);
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void ResubmitMidiInReads(FunctionDevice& device) {
    for (TransferContext* context = device.midiInReads; context; context = context->link)
        SubmitMidiInRead(device, *context);
}

void DestroyMidiInReads(FunctionDevice& device) {
    while (TransferContext* context = device.midiInReads) {
        device.midiInReads = context->link;
        FreeUrb(context->urb);
        context->urb = nullptr;
        FreeTransferContext(context);
    }
}

ULONG MidiInReadCount(FunctionDevice& device) {
    ULONG count = 0;
    for (TransferContext* context = device.midiInReads; context; context = context->link) ++count;
    return count;
}

ULONG TakeTappedMidiInEvents(FunctionDevice& device, MidiEventWord* events, ULONG capacity) {
    ULONG taken = 0;
    KIRQL irql;
    KeAcquireSpinLock(&device.midiInTapLock, &irql);
    while (device.midiInTapCount && taken < capacity) {
        events[taken++] = device.midiInTap[device.midiInTapFirst];
        device.midiInTapFirst = (device.midiInTapFirst + 1) % MIDI_IN_TAP_CAPACITY;
        --device.midiInTapCount;
    }
    KeReleaseSpinLock(&device.midiInTapLock, irql);
    return taken;
}
