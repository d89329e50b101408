/*
 * Builds, recycles and frees the record of a USB transfer. Creation leaves urb null, so the pipe
 * must attach one before ResetTransferUrb, which writes through it.
 */
#include "usb-driver/transfer/transfer_context.h"

#include "platform/kernel/rtl_string.h"
#include "usb-driver/transfer/allocation.h"

TransferContext* CreateTransferContext(FunctionDevice& device, const UsbTargetDevice& lower,
                                       ULONG bufferBytes) {
    // A bufferBytes of 0 fails here too, since AllocateNonPaged answers it with null.
    PVOID buffer = AllocateNonPaged(bufferBytes);
    if (!buffer) return nullptr;
    RtlZeroMemory(buffer, bufferBytes);
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower.StackSize() + 1), FALSE);
    if (!irp) {
        FreeNonPaged(buffer);
        return nullptr;
    }
    auto* context = static_cast<TransferContext*>(AllocateNonPaged(sizeof(TransferContext)));
    if (!context) {
        IoFreeIrp(irp);
        FreeNonPaged(buffer);
        return nullptr;
    }
    *context = TransferContext{nullptr, &device, irp, nullptr, buffer, nullptr, 0};
    return context;
}

void FreeTransferContext(TransferContext* context) {
    if (!context) return;
    if (context->irp) IoFreeIrp(context->irp);
    FreeNonPaged(context->buffer);
    FreeNonPaged(context);
}

void ReuseTransferIrp(TransferContext* context) {
    PIRP irp = context->irp;
    // IoInitializeIrp zeroes the IRP, including the flags by which IoFreeIrp knows how it was
    // allocated, so they are saved first and put back afterwards.
    UCHAR flags = irp->AllocationFlags;
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
}

void ResetTransferUrb(TransferContext& context, USBD_PIPE_HANDLE pipe, ULONG length, ULONG transferFlags) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& t = context.urb->UrbBulkOrInterruptTransfer;
    // The build macro below sets neither these header fields nor hca, so what the last transfer
    // left in them is cleared by hand.
    t.Hdr.Status = USBD_STATUS_SUCCESS;
    t.Hdr.UsbdDeviceHandle = nullptr;
    t.Hdr.UsbdFlags = 0;
    t.hca = {};
    UsbBuildInterruptOrBulkTransferRequest(context.urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                           context.buffer, nullptr, length, transferFlags, nullptr);
}
