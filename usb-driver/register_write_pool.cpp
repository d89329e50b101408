#include "usb-driver/register_write_pool.h"

#include "platform/kernel/rtl_string.h"
#include "usb-driver/allocation.h"
#include "usb-driver/function_device.h"
#include "usb-driver/transfer_context.h"

namespace {

TransferContext* TakeContext(FunctionDevice& device) {
    TransferContext* context = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&device.registerWriteLock, &irql);
    if (device.registerWritePool) device.registerWritePool->Read(&context, 1);
    KeReleaseSpinLock(&device.registerWriteLock, irql);
    return context;
}

// A context that finds the pool full (or never made) is freed: the pool never needs more than it
// holds, and a context outside it would be lost at removal.
void GiveBack(FunctionDevice& device, TransferContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&device.registerWriteLock, &irql);
    bool kept = device.registerWritePool && device.registerWritePool->Write(&context, 1) == 1;
    KeReleaseSpinLock(&device.registerWriteLock, irql);
    if (!kept) FreeTransferContext(context);
}

}  // namespace

NTSTATUS CreateRegisterWritePool(FunctionDevice& device) {
    if (!device.registerWritePool) {
        ItemFifo* fifo = ItemFifo::Create(sizeof(TransferContext*), REGISTER_WRITE_POOL_CAPACITY, NonPagedPool,
                                          DX610_POOL_TAG);
        if (!fifo) return STATUS_INSUFFICIENT_RESOURCES;
        KeInitializeSpinLock(&device.registerWriteLock);
        device.registerWritePool = fifo;
    }
    while (RegisterWritePoolCount(device) < REGISTER_WRITE_POOL_INITIAL) {
        TransferContext* context = CreateTransferContext(device, REGISTER_WRITE_MAX_BYTES);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        GiveBack(device, context);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SubmitRegisterWrite(FunctionDevice& device, const void* bytes, ULONG length) {
    if (!bytes || length == 0 || length > REGISTER_WRITE_MAX_BYTES) return STATUS_INVALID_PARAMETER;
    // The library fails a submission without a lower device before anything runs the completion.
    if (!device.usbDevice.LowerDevice()) return STATUS_NO_SUCH_DEVICE;
    TransferContext* context = TakeContext(device);
    if (!context) context = CreateTransferContext(device, REGISTER_WRITE_MAX_BYTES);
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(context->buffer, bytes, length);
    context->urb = device.registerPipe.BuildTransferUrb(context->buffer, length, 0);
    if (!context->urb) {
        GiveBack(device, context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device.EnterIrp();  // in flight until the completion
    return device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, OnRegisterWriteComplete, context);
}

// A failed write is not repeated: the transfer's status is not looked at.
NTSTATUS OnRegisterWriteComplete(PDEVICE_OBJECT, PIRP, PVOID contextPointer) {
    auto* context = static_cast<TransferContext*>(contextPointer);
    FunctionDevice& device = *context->device;
    ReuseTransferIrp(context);
    FreeUrb(context->urb);
    context->urb = nullptr;
    GiveBack(device, context);
    // Last: once the write has left the count, the removal may free the pool.
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void DestroyRegisterWritePool(FunctionDevice& device) {
    if (!device.registerWritePool) return;
    while (TransferContext* context = TakeContext(device)) FreeTransferContext(context);
    KIRQL irql;
    KeAcquireSpinLock(&device.registerWriteLock, &irql);
    ItemFifo* fifo = device.registerWritePool;
    device.registerWritePool = nullptr;
    KeReleaseSpinLock(&device.registerWriteLock, irql);
    ItemFifo::Destroy(fifo);
}

ULONG RegisterWritePoolCount(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.registerWriteLock, &irql);
    ULONG count = device.registerWritePool ? device.registerWritePool->Count() : 0;
    KeReleaseSpinLock(&device.registerWriteLock, irql);
    return count;
}
