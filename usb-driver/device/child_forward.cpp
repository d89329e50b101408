// Requests about the real device that the child passes to the top of its parent's stack, each in an
// IRP of its own whose completion ends the child's request.
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "usb-driver/device/child_audio_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

struct ForwardContext {
    ChildAudioDevice* child;
    PIRP childIrp;
    PDEVICE_OBJECT top;  // referenced until the completion
    UCHAR failOnNotSupported;
};

// Whether a parent answer of STATUS_NOT_SUPPORTED fails the child's request, by minor code.
UCHAR ForwardFailMap(UCHAR minor) {
    switch (minor) {
        case IRP_MN_READ_CONFIG:
        case IRP_MN_WRITE_CONFIG:
        case IRP_MN_EJECT:
        case IRP_MN_SET_LOCK: return 1;
        default: return 0;
    }
}

NTSTATUS ForwardToParentComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* forward = static_cast<ForwardContext*>(context);
    ObDereferenceObject(forward->top);
    PIRP childIrp = forward->childIrp;
    const NTSTATUS status = irp->IoStatus.Status;
    if (status != STATUS_NOT_SUPPORTED)
        childIrp->IoStatus.Status = status;
    else if (forward->failOnNotSupported)
        childIrp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    childIrp->IoStatus.Information = irp->IoStatus.Information;
    ChildAudioDevice* child = forward->child;
    IoFreeIrp(irp);
    FreeNonPaged(forward);
    child->LeaveIrp();
    IoCompleteRequest(childIrp, IO_NO_INCREMENT);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS ChildAudioDevice::ForwardToParentStack(PIRP irp) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(m_parent);
    PIRP forwarded = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), FALSE);
    auto* context =
        forwarded ? static_cast<ForwardContext*>(AllocateNonPaged(sizeof(ForwardContext))) : nullptr;
    if (!context) {
        if (forwarded) IoFreeIrp(forwarded);
        ObDereferenceObject(top);
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    context->child = this;
    context->childIrp = irp;
    context->top = top;
    context->failOnNotSupported = ForwardFailMap(current->MinorFunction);

    // The first location is this driver's: the top device and the child's request, for the completion.
    IoSetNextIrpStackLocation(forwarded);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(forwarded);
    own->DeviceObject = top;
    own->Parameters.Others.Argument1 = irp;
    *IoGetNextIrpStackLocation(forwarded) = *current;  // the completion routine and Control come next
    IoSetCompletionRoutine(forwarded, ForwardToParentComplete, context, TRUE, TRUE, TRUE);
    forwarded->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoMarkIrpPending(irp);
    IoCallDriver(top, forwarded);
    return STATUS_PENDING;
}
