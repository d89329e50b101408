// PnP sequencing and the gate in front of the handlers.
#include "platform/classlib/pnp_device_base.h"

#include "platform/kernel/io_request.h"
#include "platform/kernel/process_attach.h"

PnpDeviceBase::PnpDeviceBase(PDEVICE_OBJECT pdo, const GUID* interfaceClass) {
    Setup(pdo, interfaceClass);
}

PnpDeviceBase::PnpDeviceBase(const DeviceCreation& creation) : DeviceBase(creation) {
    Setup(DeviceObject(), nullptr);
}

PnpDeviceBase::PnpDeviceBase(AdoptDeviceObject adopt, PDEVICE_OBJECT pdo, const GUID* interfaceClass)
    : DeviceBase(adopt) {
    Setup(pdo, interfaceClass);
}

// Shared tail of the constructors. The work item carries this object as its context and is queued
// again for later raises to D0.
void PnpDeviceBase::Setup(PDEVICE_OBJECT pdo, const GUID* interfaceClass) {
    m_pdo = pdo;
    KeInitializeMutex(&m_removalLock, 0);
    ExInitializeWorkItem(&m_powerUpItem, PowerUpWork, this);
    if (NT_SUCCESS(ConstructionStatus()) && interfaceClass && !NT_SUCCESS(RegisterInterface(*interfaceClass)))
        SetConstructionStatus(STATUS_INSUFFICIENT_RESOURCES);
}

PnpDeviceBase::~PnpDeviceBase() {
    // IoRegisterDeviceInterface allocated these names; slots from m_interfaceCount up hold nothing
    // to free.
    for (ULONG i = 0; i < m_interfaceCount; ++i) RtlFreeUnicodeString(&m_interfaces[i]);
    m_lower.Release();
}

void PnpDeviceBase::SetDefaultPolicies() {
    m_pnpPolicy = PnpPolicy{};
    m_powerPolicy = PowerPolicy{};
}

NTSTATUS PnpDeviceBase::RegisterInterface(const GUID& interfaceClass, PCWSTR referenceString) {
    if (m_interfaceCount == kMaxInterfaces || !m_pdo) return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING reference;
    if (referenceString) RtlInitUnicodeString(&reference, referenceString);
    NTSTATUS status = IoRegisterDeviceInterface(
        m_pdo, &interfaceClass, referenceString ? &reference : nullptr, &m_interfaces[m_interfaceCount]);
    if (NT_SUCCESS(status)) {
        ++m_interfaceCount;
        if (IsStarted()) IoSetDeviceInterfaceState(&m_interfaces[m_interfaceCount - 1], TRUE);
    }
    return status;
}

PUNICODE_STRING PnpDeviceBase::InterfaceLink(ULONG index) {
    return index < m_interfaceCount ? &m_interfaces[index] : nullptr;
}

void PnpDeviceBase::EnableInterfaces(bool enable) {
    for (ULONG i = 0; i < m_interfaceCount; ++i)
        IoSetDeviceInterfaceState(&m_interfaces[i], enable ? TRUE : FALSE);
}

NTSTATUS PnpDeviceBase::AttachBelow() {
    return m_lower.Attach(DeviceObject(), m_pdo);
}

NTSTATUS PnpDeviceBase::PassDown(PIRP irp) {
    LeaveIrp();
    return m_lower.PassDown(irp);
}

// The kernel's wait and release take and give up the mutex, which the analysis does not see.
void PnpDeviceBase::LockRemoval() NO_THREAD_SAFETY_ANALYSIS {
    KeWaitForSingleObject(&m_removalLock, Executive, KernelMode, FALSE, nullptr);
}

void PnpDeviceBase::UnlockRemoval() NO_THREAD_SAFETY_ANALYSIS {
    KeReleaseMutex(&m_removalLock, FALSE);
}

// The gate: requests after a removal began fail; those the device cannot serve yet are held.
NTSTATUS PnpDeviceBase::Route(PIRP irp) {
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // PnP and power requests change the very states the gate tests, and cleanup and close must
    // still arrive after a removal so that open handles can end.
    switch (major) {
        case IRP_MJ_PNP: return PnpDispatchHandler(irp);
        case IRP_MJ_POWER: return PowerDispatchHandler(irp);
        case IRP_MJ_CLEANUP: return CleanupHandler(irp);
        case IRP_MJ_CLOSE: return OnClose(irp);
        default: break;
    }
    // Tested before MustHold, so a request to a removed device fails at once instead of joining
    // the queue.
    if (IsRemovalStarted()) return CompleteIrp(irp, STATUS_DELETE_PENDING);
    if (MustHold(major)) return HoldUntilServable(irp, major);
    if (major == IRP_MJ_CREATE) return OnCreate(irp);
    return DeviceBase::Route(irp);
}

// A create ignores the PnP state and waits only for D0. With the default policies, in StopPending
// at D0 a read is held while a create or an internal device control goes through; in D3 all three
// are held.
bool PnpDeviceBase::MustHold(UCHAR major) const {
    if (major == IRP_MJ_CREATE) return m_devicePower != PowerDeviceD0 && m_powerPolicy.powerUpOnCreate;
    bool holdable = major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_READ || major == IRP_MJ_WRITE;
    if (m_pnpPolicy.holdRequestsUntilStarted && holdable && m_state != PnpDeviceState::Started) return true;
    return m_devicePower != PowerDeviceD0;
}

NTSTATUS PnpDeviceBase::HoldUntilServable(PIRP irp, UCHAR major) {
    NTSTATUS status = HeldIrps().Hold(irp);
    bool powerUp = major == IRP_MJ_CREATE
                       ? m_powerPolicy.powerUpOnCreate
                       : m_systemPower == PowerSystemWorking && m_powerPolicy.powerUpForRequests;
    if (m_devicePower != PowerDeviceD0 && powerUp) RequestPowerUp();
    // The start or the power-up may have released the queue while this request was on its way in.
    if (!MustHold(major)) ReleaseHeldIrps();
    LeaveIrp();
    return status;
}

// A held request runs in the process it was made in, whichever thread lets it go: its handler may map
// memory into its caller or look a handle up in its caller's table. One whose process has begun to
// end is refused.
void PnpDeviceBase::ReleaseHeldIrps() {
    for (ULONG n = HeldIrps().Count(); n > 0; --n) {
        PIRP irp = HeldIrps().Take();
        if (!irp) return;
        EnterIrp();
        PEPROCESS requestor = IoGetRequestorProcess(irp);
        if (!requestor || requestor == PsGetCurrentProcess()) {
            Route(irp);
        } else if (PsGetProcessExitProcessCalled(requestor)) {
            irp->IoStatus.Information = 0;
            CompleteIrp(irp, STATUS_PROCESS_IS_TERMINATING);
        } else {
            KAPC_STATE state;
            KeStackAttachProcess(requestor, &state);
            Route(irp);
            KeUnstackDetachProcess(&state);
        }
    }
}

NTSTATUS PnpDeviceBase::OnCreate(PIRP irp) {
    LockRemoval();
    if (IsRemovalStarted()) {
        UnlockRemoval();
        return CompleteIrp(irp, STATUS_DELETE_PENDING);
    }
    NTSTATUS status = CreateHandler(irp);
    if (NT_SUCCESS(status) && status != STATUS_PENDING) InterlockedIncrement(&m_openHandles);
    UnlockRemoval();
    return status;
}

NTSTATUS PnpDeviceBase::OnClose(PIRP irp) {
    LockRemoval();
    NTSTATUS status = CloseHandler(irp);
    if (OpenHandleCount() > 0) InterlockedDecrement(&m_openHandles);
    bool last = OpenHandleCount() == 0;
    bool destroy = last && m_removalDone;
    UnlockRemoval();
    if (destroy) {
        delete this;
        return status;
    }
    if (last && m_powerPolicy.powerDownOnLastClose && m_devicePower == PowerDeviceD0 && m_pdo) {
        POWER_STATE d3;
        d3.DeviceState = PowerDeviceD3;
        PoRequestPowerIrp(m_pdo, IRP_MN_SET_POWER, d3, nullptr, nullptr, nullptr);
    }
    return status;
}

NTSTATUS PnpDeviceBase::PnpDispatchHandler(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE: return OnStart(irp);
        case IRP_MN_QUERY_STOP_DEVICE: return OnQueryStop(irp);
        case IRP_MN_CANCEL_STOP_DEVICE: return OnCancel(irp, PnpDeviceState::StopPending);
        case IRP_MN_STOP_DEVICE: return OnStop(irp);
        case IRP_MN_QUERY_REMOVE_DEVICE: return OnQueryRemove(irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE: return OnCancel(irp, PnpDeviceState::RemovePending);
        case IRP_MN_SURPRISE_REMOVAL: return OnSurpriseRemoval(irp);
        case IRP_MN_REMOVE_DEVICE: return OnRemove(irp);
        case IRP_MN_QUERY_DEVICE_RELATIONS: return QueryDeviceRelationsHandler(irp);
        case IRP_MN_QUERY_INTERFACE: return QueryInterfaceHandler(irp);
        case IRP_MN_QUERY_CAPABILITIES: return QueryCapabilitiesHandler(irp);
        case IRP_MN_QUERY_ID: return QueryIdHandler(irp);
        case IRP_MN_QUERY_BUS_INFORMATION: return QueryBusInfoHandler(irp);
        case IRP_MN_QUERY_DEVICE_TEXT: return QueryDeviceTextHandler(irp);
        case IRP_MN_QUERY_PNP_DEVICE_STATE: return QueryPnpDeviceStateHandler(irp);
        case IRP_MN_DEVICE_USAGE_NOTIFICATION: return DeviceUsageNotificationHandler(irp);
        default: return UnhandledPnpMinor(irp);
    }
}

// A sequenced request that succeeded goes down (a PDO completes it); a failure completes it here.
NTSTATUS PnpDeviceBase::FinishPnp(PIRP irp, NTSTATUS status) {
    if (!NT_SUCCESS(status) || !HasLowerDevice()) return CompleteIrp(irp, status);
    // Lower drivers see the status the request carries, so success must be stored before it goes
    // down.
    irp->IoStatus.Status = status;
    return PassDown(irp);
}

NTSTATUS PnpDeviceBase::OnStart(PIRP irp) {
    NTSTATUS status = STATUS_SUCCESS;
    if (HasLowerDevice()) {
        status = m_lower.ForwardSync(irp);
        // Read before StartDeviceHandler so that the handler can already use DeviceCapabilities.
        if (NT_SUCCESS(status)) m_lower.QueryCapabilities(&m_capabilities);
    }
    if (NT_SUCCESS(status)) status = StartDeviceHandler(irp);
    if (NT_SUCCESS(status)) {
        // Started is set before the interfaces appear, so clients that react to their arrival find
        // a started device.
        m_state = PnpDeviceState::Started;
        EnableInterfaces(true);
    }
    CompleteIrp(irp, status);
    // Runs after the state change, or MustHold would queue the requests again. After a failed
    // start they stay queued until a later start, stop or removal.
    if (NT_SUCCESS(status)) ReleaseHeldIrps();
    return status;
}

NTSTATUS PnpDeviceBase::OnQueryStop(PIRP irp) {
    if ((m_pnpPolicy.failQueryStopWhileOpen && OpenHandleCount() > 0) ||
        (m_pnpPolicy.failQueryStopWhileBusy && InFlightIrpCount() > 2))
        return CompleteIrp(irp, STATUS_DEVICE_BUSY);
    NTSTATUS status = QueryStopHandler(irp);
    if (NT_SUCCESS(status)) {
        m_stateBeforeQuery = m_state;
        m_state = PnpDeviceState::StopPending;
    }
    return FinishPnp(irp, status);
}

NTSTATUS PnpDeviceBase::OnQueryRemove(PIRP irp) {
    if (m_pnpPolicy.failQueryRemoveWhileOpen && OpenHandleCount() > 0)
        return CompleteIrp(irp, STATUS_DEVICE_BUSY);
    NTSTATUS status = QueryRemoveHandler(irp);
    if (NT_SUCCESS(status)) {
        m_stateBeforeQuery = m_state;
        m_state = PnpDeviceState::RemovePending;
    }
    return FinishPnp(irp, status);
}

NTSTATUS PnpDeviceBase::OnCancel(PIRP irp, PnpDeviceState pending) {
    // A cancel can arrive although the query failed here or never got this far; the state is then
    // left as it is.
    bool wasPending = m_state == pending;
    if (wasPending) m_state = m_stateBeforeQuery;
    EnterIrp();  // keeps the device while the held requests run
    NTSTATUS status = FinishPnp(irp, STATUS_SUCCESS);
    if (wasPending) ReleaseHeldIrps();
    LeaveIrp();
    return status;
}

NTSTATUS PnpDeviceBase::OnStop(PIRP irp) {
    // Requests held since the query are not kept across the stop; those that arrive later wait for
    // the next start.
    HeldIrps().CompleteAll(STATUS_CANCELLED);
    EnableInterfaces(false);
    StopDeviceHandler(irp);
    m_state = PnpDeviceState::Stopped;
    return FinishPnp(irp, STATUS_SUCCESS);
}

NTSTATUS PnpDeviceBase::OnSurpriseRemoval(PIRP irp) {
    // The state changes before the queue is emptied, so that new requests fail in Route instead of
    // being queued behind CompleteAll.
    m_state = PnpDeviceState::SurpriseRemoved;
    HeldIrps().CompleteAll(STATUS_DELETE_PENDING);
    EnableInterfaces(false);
    SurpriseRemovalHandler(irp);
    return FinishPnp(irp, STATUS_SUCCESS);
}

NTSTATUS PnpDeviceBase::OnRemove(PIRP irp) {
    LockRemoval();
    m_state = PnpDeviceState::Removed;
    UnlockRemoval();
    HeldIrps().CompleteAll(STATUS_DELETE_PENDING);
    EnableInterfaces(false);
    RemoveDeviceHandler(irp);
    if (!HasLowerDevice()) {
        // A bus driver's PDO stays until its bus stops reporting it.
        m_state = PnpDeviceState::NotStarted;
        return CompleteIrp(irp, STATUS_SUCCESS);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = PassDown(irp);
    m_lower.Detach();
    LeaveIrp();  // the device's own count
    WaitForRemoved();
    LockRemoval();
    m_removalDone = true;
    bool destroy = OpenHandleCount() == 0;
    UnlockRemoval();
    if (destroy) delete this;
    return status;
}

NTSTATUS PnpDeviceBase::StartDeviceHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::StopDeviceHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::RemoveDeviceHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::SurpriseRemovalHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::QueryStopHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::QueryRemoveHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::QueryDeviceRelationsHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryInterfaceHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryCapabilitiesHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryIdHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryBusInfoHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryDeviceTextHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::QueryPnpDeviceStateHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}
NTSTATUS PnpDeviceBase::DeviceUsageNotificationHandler(PIRP irp) {
    return UnhandledPnpMinor(irp);
}

NTSTATUS PnpDeviceBase::UnhandledPnpMinor(PIRP irp) {
    if (HasLowerDevice()) return PassDown(irp);
    // The PnP manager presets STATUS_NOT_SUPPORTED, so leaving the status alone tells it that
    // nobody handled the request.
    return CompleteIrp(irp, irp->IoStatus.Status);
}
