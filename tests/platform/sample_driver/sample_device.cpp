/*
 * Drives one function device through its life: the constructor attaches to the stack below and
 * reads registry switches, and the handlers then answer opens, control requests, PnP and power.
 * The switches steer later handlers through member flags and the base class policies, so a change
 * in the registry has no effect until a new device is constructed. Waiting requests sit in
 * m_waiters and come out at handle cleanup, surprise removal or removal. The block made at start
 * outlives a stop and goes at removal, together with the child PDO that the bus relations report.
 */
#include "tests/platform/sample_driver/sample_device.h"

#include "platform/classlib/driver_base.h"
#include "platform/classlib/registry_key_object.h"
#include "platform/kernel/io_request.h"
#include "tests/platform/sample_driver/sample_trace.h"

// Failure is left in the construction status, which the creator has to check before using the
// device. The attach comes before the registry is read, so a device without a lower stack gives up
// early with STATUS_NO_SUCH_DEVICE.
SampleDevice::SampleDevice(PDEVICE_OBJECT pdo, bool isChild)
    : PnpDeviceBase(pdo, &SampleInterfaceGuid), m_isChild(isChild) {
    if (!NT_SUCCESS(ConstructionStatus())) return;
    if (!NT_SUCCESS(AttachBelow())) {
        SetConstructionStatus(STATUS_NO_SUCH_DEVICE);
        return;
    }
    bool child = false;
    ReadParameters(&child);
    PowerPolicies().failQuerySleepWhileOpen = true;
    // The child's own function device is served by this same driver and reads the same switch, so
    // without the m_isChild test it would make a child of its own, and so on without end. A child
    // that cannot be built is dropped and the parent carries on without one.
    if (child && !m_isChild) {
        m_child = new SampleChildPdo;
        if (m_child && !NT_SUCCESS(m_child->ConstructionStatus())) {
            delete m_child;
            m_child = nullptr;
        }
    }
}

SampleDevice::~SampleDevice() {
    g_sampleTrace.Trace(0, "%s destroyed\n", Role());
}

// A missing key or value leaves the default in place, and any nonzero number counts as on.
// StopWhileOpen works in one direction: zero leaves the base class policies as they were, whereas
// PowerUpOnWake writes its policy for zero too.
void SampleDevice::ReadParameters(bool* child) {
    RegistryKeyObject parameters;
    if (!NT_SUCCESS(parameters.Open(DriverBase::Current()->RegistryPath(), u"Parameters"))) return;
    ULONG value = 0;
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_FAIL_START, &value))) m_failStart = value != 0;
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_VETO_SLEEP, &value))) m_vetoSleep = value != 0;
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_LEAK_ON_REMOVE, &value)))
        m_leakOnRemove = value != 0;
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_CHILD, &value))) *child = value != 0;
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_STOP_WHILE_OPEN, &value)) && value) {
        PnpPolicies().failQueryStopWhileOpen = false;
        PnpPolicies().failQueryRemoveWhileOpen = false;
    }
    if (NT_SUCCESS(parameters.QueryDword(SAMPLE_PARAMETER_POWER_UP_ON_WAKE, &value)))
        PowerPolicies().powerUpOnSystemWake = value != 0;
}

NTSTATUS SampleDevice::CreateHandler(PIRP irp) {
    ++m_stats.creates;
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS SampleDevice::CloseHandler(PIRP irp) {
    ++m_stats.closes;
    g_sampleTrace.Trace(0, "%s close\n", Role());
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS SampleDevice::CleanupHandler(PIRP irp) {
    ++m_stats.cleanups;
    // The I/O manager sends the close after the file's outstanding requests have completed, so a
    // wait still held here would keep the file from closing.
    m_waiters.CleanUp(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return PnpDeviceBase::CleanupHandler(irp);
}

NTSTATUS SampleDevice::DeviceControlHandler(PIRP irp) {
    NTSTATUS status;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_SAMPLE_ECHO: status = Echo(irp); break;
        case IOCTL_SAMPLE_GET_STATS: status = GetStats(irp); break;
        case IOCTL_SAMPLE_WAIT:
            // The queue now has the request, and another thread may complete it, so irp is not
            // touched again. This path skips CompleteIrp and therefore calls LeaveIrp itself.
            status = m_waiters.Hold(irp);
            LeaveIrp();
            return status;
        default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    return CompleteIrp(irp, status);
}

// Buffered I/O uses one system buffer for input and output, so the reversal works in place. With 5
// bytes the loop swaps 0 with 4 and 1 with 3 and leaves the middle; with 0 bytes it does not run
// and the request succeeds with nothing returned.
NTSTATUS SampleDevice::Echo(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    irp->IoStatus.Information = 0;
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < length) return STATUS_BUFFER_TOO_SMALL;
    auto* bytes = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    for (ULONG i = 0; i < length / 2; ++i) {
        UCHAR b = bytes[i];
        bytes[i] = bytes[length - 1 - i];
        bytes[length - 1 - i] = b;
    }
    irp->IoStatus.Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::GetStats(PIRP irp) {
    irp->IoStatus.Information = 0;
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength !=
        sizeof(SampleStats))
        return STATUS_INVALID_PARAMETER;
    // The per-request fields go into a copy, so m_stats keeps just the running counters.
    SampleStats stats = m_stats;
    stats.openHandles = static_cast<uint32_t>(OpenHandleCount());
    stats.requestorMode = static_cast<uint32_t>(irp->RequestorMode);
    stats.requestor32Bit = IoIs32bitProcess(irp) ? 1 : 0;
    stats.requestorProcessId = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &stats, sizeof stats);
    irp->IoStatus.Information = sizeof stats;
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::StartDeviceHandler(PIRP) {
    if (m_failStart) {
        g_sampleTrace.Trace(0, "%s start failed\n", Role());
        return STATUS_UNSUCCESSFUL;
    }
    // A stop does not free the block, so a restart finds it and must not allocate a second one.
    if (!m_resources) m_resources = ItemFifo::Create(sizeof(ULONG), 64);
    if (!m_resources) return STATUS_INSUFFICIENT_RESOURCES;
    ++m_stats.starts;
    g_sampleTrace.Trace(0, "%s started\n", Role());
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::StopDeviceHandler(PIRP) {
    g_sampleTrace.Trace(0, "%s stopped\n", Role());
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::SurpriseRemovalHandler(PIRP) {
    // Handles may still be open now, and the final removal waits for them to close, so their
    // waiting requests are failed at once. The start's block stays until RemoveDeviceHandler.
    m_waiters.CompleteAll(STATUS_DELETE_PENDING);
    g_sampleTrace.Trace(0, "%s surprise removal\n", Role());
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::RemoveDeviceHandler(PIRP) {
    m_waiters.CompleteAll(STATUS_DELETE_PENDING);
    if (m_leakOnRemove)
        RecordLeak();
    else
        ItemFifo::Destroy(m_resources);
    m_resources = nullptr;
    delete m_child;  // after its own removal: the PnP manager removes children first
    m_child = nullptr;
    g_sampleTrace.Trace(0, "%s removed\n", Role());
    return STATUS_SUCCESS;
}

// Forgets the start's block, but says where it is, so that whoever checks for the leak can free it.
void SampleDevice::RecordLeak() {
    RegistryKeyObject parameters;
    // Writing needs more access than the plain open in ReadParameters. If the key cannot be
    // opened, the address is lost.
    if (NT_SUCCESS(parameters.Open(DriverBase::Current()->RegistryPath(), u"Parameters", KEY_ALL_ACCESS)))
        parameters.WriteQword(SAMPLE_VALUE_LEAKED_BLOCK, reinterpret_cast<ULONG_PTR>(m_resources));
}

NTSTATUS SampleDevice::QueryDeviceRelationsHandler(PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != BusRelations || !m_child)
        return PassDown(irp);
    return AddChildToRelations(irp);
}

// The list from the drivers above, one entry longer, ending with the child.
NTSTATUS SampleDevice::AddChildToRelations(PIRP irp) {
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    ULONG count = old ? old->Count : 0;
    // DEVICE_RELATIONS already has room for one pointer, so adding count pointers makes space for
    // count + 1: with two old entries, three fit.
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(
        PagedPool, sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT), CLASSLIB_POOL_TAG));
    if (!relations) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        return PassDown(irp);
    }
    for (ULONG i = 0; i < count; ++i) relations->Objects[i] = old->Objects[i];
    if (old) ExFreePool(old);
    // The PnP manager drops one reference for every object in the list, so the child needs one of
    // its own here. The copied entries bring theirs along from the old list.
    ObReferenceObject(m_child->DeviceObject());
    relations->Objects[count] = m_child->DeviceObject();
    relations->Count = count + 1;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS SampleDevice::QueryPowerHandler(PIRP) {
    return m_vetoSleep ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
}

NTSTATUS SampleDevice::SleepHandler(PIRP) {
    ++m_stats.sleeps;
    g_sampleTrace.Trace(0, "%s sleep\n", Role());
    return STATUS_SUCCESS;
}

NTSTATUS SampleDevice::PowerUpHandler() {
    ++m_stats.powerUps;
    g_sampleTrace.Trace(0, "%s power up\n", Role());
    return STATUS_SUCCESS;
}
