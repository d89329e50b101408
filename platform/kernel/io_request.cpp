#include "platform/kernel/io_request.h"

#include <cstring>

#include "platform/kernel/io_file.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"

namespace plat {
namespace {

constexpr ULONG kBufferTag = PoolTag("IoSb");

constexpr bool IsError(NTSTATUS status) {
    return (static_cast<ULONG>(status) >> 30) == 3;
}

// The I/O manager's end of a request built for a thread. A kept request (context non-null) is freed
// by its waiter instead, which may still cancel it after a time-out.
void FinishThreadRequest(PIRP irp, PVOID keep) {
    PIO_STACK_LOCATION stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + (irp->StackCount - 1);
    if (irp->Flags & IRP_BUFFERED_IO) {
        if (irp->Flags & IRP_INPUT_OPERATION && !IsError(irp->IoStatus.Status) && irp->UserBuffer) {
            ULONG_PTR bytes = irp->IoStatus.Information;
            if (bytes > stack->Parameters.DeviceIoControl.OutputBufferLength)
                bytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
            std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
        }
        if (irp->Flags & IRP_DEALLOCATE_BUFFER)
            ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
    }
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    PKEVENT event = irp->UserEvent;
    if (!keep) IoFreeIrp(irp);
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

PIRP BuildRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                  ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                  BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock, PVOID keep,
                  const void* caller);

}  // namespace

NTSTATUS IoDeviceControl(PEPROCESS process, HANDLE fileHandle, ULONG ioControlCode, const void* input,
                         ULONG inputLength, void* output, ULONG outputLength, ULONG_PTR* bytesReturned,
                         KPROCESSOR_MODE mode) {
    return IoDeviceControlWithTimeout(process, fileHandle, ioControlCode, input, inputLength, output,
                                      outputLength, bytesReturned, nullptr, mode);
}

NTSTATUS IoDeviceControlWithTimeout(PEPROCESS process, HANDLE fileHandle, ULONG ioControlCode,
                                    const void* input, ULONG inputLength, void* output, ULONG outputLength,
                                    ULONG_PTR* bytesReturned, const LARGE_INTEGER* timeout,
                                    KPROCESSOR_MODE mode) {
    if (bytesReturned) *bytesReturned = 0;
    ProcessContext attached(process);
    PVOID object;
    OBJECT_HANDLE_INFORMATION info{};
    NTSTATUS status = ObReferenceObjectByHandle(fileHandle, 0, *IoFileObjectType, mode, &object, &info);
    if (!NT_SUCCESS(status)) return status;
    auto* file = static_cast<PFILE_OBJECT>(object);
    ULONG required = (ioControlCode >> 14) & 3;
    if (mode == UserMode && (((required & FILE_READ_ACCESS) && !(info.GrantedAccess & FILE_READ_DATA)) ||
                             ((required & FILE_WRITE_ACCESS) && !(info.GrantedAccess & FILE_WRITE_DATA)))) {
        ObDereferenceObject(file);
        return STATUS_ACCESS_DENIED;
    }
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    static char keep;
    PIRP irp =
        BuildRequest(ioControlCode, device, const_cast<void*>(input), inputLength, output, outputLength,
                     FALSE, &done, &iosb, timeout ? &keep : nullptr, __builtin_return_address(0));
    if (!irp) {
        ObDereferenceObject(file);
        return METHOD_FROM_CTL_CODE(ioControlCode) == METHOD_BUFFERED ||
                       METHOD_FROM_CTL_CODE(ioControlCode) == METHOD_NEITHER
                   ? STATUS_INSUFFICIENT_RESOURCES
                   : STATUS_NOT_SUPPORTED;
    }
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    status = IoCallDriver(device, irp);
    if (timeout) {
        // A request still pending at the time-out is cancelled, and its end awaited.
        LARGE_INTEGER wait = *timeout;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
            IoCancelIrp(irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        IoFreeIrp(irp);
    } else {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    status = iosb.Status;
    if (bytesReturned) *bytesReturned = iosb.Information;
    ObDereferenceObject(file);
    return status;
}

}  // namespace plat

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock) {
    return plat::BuildRequest(ioControlCode, deviceObject, inputBuffer, inputBufferLength, outputBuffer,
                              outputBufferLength, internalDeviceIoControl, event, ioStatusBlock, nullptr,
                              __builtin_return_address(0));
}

namespace plat {
namespace {

PIRP BuildRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                  ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                  BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock, PVOID keep,
                  const void* caller) {
    ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);
    if (method != METHOD_BUFFERED && method != METHOD_NEITHER) return nullptr;  // no MDLs for direct I/O here
    PIRP irp = plat::IoAllocateSystemIrp(deviceObject->StackSize, plat::FinishThreadRequest, keep, caller);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    if (method == METHOD_BUFFERED) {
        ULONG size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
        if (size) {
            PVOID buffer = plat::PoolAllocateForCaller(NonPagedPool, size, plat::kBufferTag, caller);
            if (!buffer) {
                IoFreeIrp(irp);
                return nullptr;
            }
            if (inputBuffer && inputBufferLength) std::memcpy(buffer, inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = buffer;
            irp->Flags =
                IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outputBufferLength ? IRP_INPUT_OPERATION : 0);
        }
    } else {
        stack->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    }
    irp->UserBuffer = outputBuffer;
    irp->UserIosb = ioStatusBlock;
    irp->UserEvent = event;
    irp->RequestorMode = KernelMode;
    irp->RequestorProcess = plat::CurrentProcess();
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    return irp;
}

}  // namespace
}  // namespace plat

PEPROCESS IoGetRequestorProcess(PIRP irp) {
    if (irp->RequestorProcess) return irp->RequestorProcess;
    return irp->Tail.Overlay.Thread ? irp->Tail.Overlay.Thread->Process : nullptr;
}

BOOLEAN IoIs32bitProcess(PIRP irp) {
    // Also falls back to the current process when the IRP records none.
    PEPROCESS process = irp && irp->RequestorProcess ? irp->RequestorProcess : plat::CurrentProcess();
    return plat::PsIsProcess32Bit(process) ? TRUE : FALSE;
}
