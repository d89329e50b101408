/*
 * Makes transfer contexts sized for the function device's own USB device, frees them and readies
 * their IRPs for another transfer. Creation acquires buffer, IRP and context in that order, and
 * each failure releases what came before.
 */
#include "usb-driver/transfer_context.h"

#include "platform/kernel/rtl_string.h"
#include "usb-driver/allocation.h"
#include "usb-driver/function_device.h"

TransferContext* CreateTransferContext(FunctionDevice& device, ULONG bufferBytes) {
    PVOID buffer = AllocateNonPaged(bufferBytes);
    if (!buffer) return nullptr;
    RtlZeroMemory(buffer, bufferBytes);
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(device.usbDevice.StackSize() + 1), FALSE);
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
    // The context goes last because the IRP and buffer pointers are read from it; its URB is not
    // freed here.
    FreeNonPaged(context);
}

void ReuseTransferIrp(TransferContext* context) {
    PIRP irp = context->irp;
    UCHAR flags = irp->AllocationFlags;
    // Size and stack count come from the IRP itself, so it keeps the room it was allocated with.
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
}
