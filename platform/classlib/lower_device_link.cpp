#include "platform/classlib/lower_device_link.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/power_manager.h"

namespace {

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops completion at this point, so the IRP stays valid and belongs to the waiting thread.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS LowerDeviceLink::Attach(PDEVICE_OBJECT device, PDEVICE_OBJECT pdo) {
    m_pdo = pdo;
    m_target = pdo ? IoAttachDeviceToDeviceStack(device, pdo) : nullptr;
    m_attached = m_target ? device : nullptr;
    return m_target ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

void LowerDeviceLink::Bind(PDEVICE_OBJECT target, PDEVICE_OBJECT pdo, bool referenced) {
    // Drops a reference held on the previous target before it is overwritten.
    Release();
    m_target = target;
    m_pdo = pdo;
    m_referenced = referenced && target;
}

void LowerDeviceLink::Detach() {
    // IoDetachDevice takes the lower device, so Detach has to come before Release, which forgets
    // the target.
    if (m_attached && m_target) IoDetachDevice(m_target);
    m_attached = nullptr;
}

void LowerDeviceLink::Release() {
    if (m_referenced && m_target) ObDereferenceObject(m_target);
    m_referenced = false;
    m_target = nullptr;
}

NTSTATUS LowerDeviceLink::Call(PIRP irp) {
    return IoCallDriver(m_target, irp);
}

NTSTATUS LowerDeviceLink::PoCall(PIRP irp) {
    return PoCallDriver(m_target, irp);
}

NTSTATUS LowerDeviceLink::PassDown(PIRP irp) {
    // The lower driver reuses this same stack location, so no completion routine may be set on
    // this path.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(m_target, irp);
}

NTSTATUS LowerDeviceLink::ForwardSync(PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied rather than skipped, because the completion routine needs a next location of its own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    // Asked for on success, error and cancel alike; a case left out would leave the wait below
    // without a signal.
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(m_target, irp);
    // The routine runs whether the lower drivers finish at once or later.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS LowerDeviceLink::QueryCapabilities(DEVICE_CAPABILITIES* capabilities) {
    RtlZeroMemory(capabilities, sizeof *capabilities);
    capabilities->Size = sizeof *capabilities;
    capabilities->Version = 1;
    capabilities->Address = capabilities->UINumber = 0xFFFFFFFF;
    // The target's StackSize gives one location for each driver from the target down.
    PIRP irp = IoAllocateIrp(m_target->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // PnP requests start with this status, so it comes back unchanged if no driver handles the
    // query.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    stack->Parameters.DeviceCapabilities.Capabilities = capabilities;
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(m_target, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    // The IRP was allocated here and SignalDone halted its completion, so it must be freed here.
    IoFreeIrp(irp);
    return status;
}
