#include "usb-driver/pipes/register_write_pool.h"

#include "platform/kernel/rtl_string.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"
#include "usb-driver/transfer/transfer_context.h"
#include "usb-driver/transfer/transfer_pool.h"

namespace {

TransferContext* TakeContext(FunctionDevice& device) {
    return TakePooledContext(device.registerWritePool, device.registerWriteLock);
}

// A context keeps its URB from write to write, so that a write allocates nothing.
TransferContext* CreateContext(FunctionDevice& device) {
    TransferContext* context = CreateTransferContext(device, device.usbDevice, REGISTER_WRITE_MAX_BYTES);
    if (!context) return nullptr;
    context->urb = device.registerPipe.BuildTransferUrb(context->buffer, REGISTER_WRITE_MAX_BYTES, 0);
    if (!context->urb) {
        FreeTransferContext(context);
        return nullptr;
    }
    return context;
}

// The pool never needs more than it holds: a context beyond its room is freed.
void GiveBack(FunctionDevice& device, TransferContext* context) {
    ReturnPooledContext(device.registerWritePool, device.registerWriteLock, context);
}

}  // namespace

NTSTATUS CreateRegisterWritePool(FunctionDevice& device) {
    const NTSTATUS made =
        CreateTransferPool(device.registerWritePool, device.registerWriteLock, REGISTER_WRITE_POOL_CAPACITY);
    if (!NT_SUCCESS(made)) return made;
    while (RegisterWritePoolCount(device) < REGISTER_WRITE_POOL_INITIAL) {
        TransferContext* context = CreateContext(device);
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
    if (!context) context = CreateContext(device);
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(context->buffer, bytes, length);
    ResetTransferUrb(*context, device.registerPipe.Handle(), length, 0);
    device.EnterIrp();  // in flight until the completion
    return device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, OnRegisterWriteComplete, context);
}

// A failed write is not repeated: the transfer's status is not looked at.
NTSTATUS OnRegisterWriteComplete(PDEVICE_OBJECT, PIRP, PVOID contextPointer) {
    auto* context = static_cast<TransferContext*>(contextPointer);
    FunctionDevice& device = *context->device;
    ReuseTransferIrp(context);
    GiveBack(device, context);
    // Last: once the write has left the count, the removal may free the pool.
    device.LeaveIrp();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void DestroyRegisterWritePool(FunctionDevice& device) {
    DestroyTransferPool(device.registerWritePool, device.registerWriteLock);
}

ULONG RegisterWritePoolCount(FunctionDevice& device) {
    return PooledContextCount(device.registerWritePool, device.registerWriteLock);
}
