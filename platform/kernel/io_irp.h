// IRPs: allocation, the stack-location helpers, sending down a stack, completion with the walk up
// through the completion routines, and cancellation.
#pragma once

#include "platform/kernel/io_types.h"

constexpr USHORT IoSizeOfIrp(CCHAR stackSize) {
    return static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
// Zeroes the IRP and sets it up for stackSize locations (its AllocationFlags go with the zeroing).
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize);
// Makes a completed IRP ready for the next request, keeping its allocation flags.
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoFreeIrp(PIRP irp);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoSetNextIrpStackLocation(PIRP irp) {
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}
// Copies everything but the completion routine and its context; the next location's Control is cleared.
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = current->MajorFunction;
    next->MinorFunction = current->MinorFunction;
    next->Flags = current->Flags;
    next->Parameters = current->Parameters;
    next->DeviceObject = current->DeviceObject;
    next->FileObject = current->FileObject;
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline void IoMarkIrpPending(PIRP irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

// Passes the IRP to the driver of the device, in the next stack location.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IoCallDriver IofCallDriver
// Completes the request at the current location: the completion routines of the locations above run,
// from the lowest up, until one returns STATUS_MORE_PROCESSING_REQUIRED.
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest IofCompleteRequest

// Cancellation. The cancel routine is called with the cancel spin lock held and releases it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine);
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

namespace plat {

// IRPs that the platform itself sends (PnP, power, the I/O manager's own requests) end in a routine of
// the platform instead of a thread: it runs when the completion walk has passed every location, and it
// owns the IRP from then on.
using IrpFinish = void (*)(PIRP irp, PVOID context);
// The IRP is charged to caller (default: the code that calls this).
PIRP IoAllocateSystemIrp(CCHAR stackSize, IrpFinish finish, PVOID context, const void* caller = nullptr);

// Sends a platform IRP (already set up in its next location) and waits for the end of its walk.
NTSTATUS IoCallDriverAndWait(PDEVICE_OBJECT deviceObject, PIRP irp);

// The verifier's view of IRPs.
size_t IoIrpsOutstanding();                           // allocated and not freed
size_t IoIrpsPendingInDriver(PDRIVER_OBJECT driver);  // sent to one of its devices and not completed
void IoReportIrpsPendingInDriver(PDRIVER_OBJECT driver, const char* when);

void IoIrpBoot();
void IoIrpShutdown();

}  // namespace plat
