// Power sequencing of PnpDeviceBase. Going down: the sleep hook, the requests in flight drain, the
// device state that the system state maps to, then the system request goes on. Coming back: the
// system request completes below, the device asks for D0 (always, or when requests wait), and D0 is
// complete once PowerUpHandler has run at PASSIVE_LEVEL; the held requests run after it.
#include "platform/classlib/pnp_device_base.h"

#include "platform/kernel/clock.h"

namespace {

// Context shared by RequestDeviceStateAndWait, which keeps it on its stack, and
// DeviceStateReached, which signals it.
struct StateWait {
    KEVENT reached;
};

}  // namespace

NTSTATUS PnpDeviceBase::QueryPowerHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::SleepHandler(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::PowerUpHandler() {
    return STATUS_SUCCESS;
}

// An override may choose a lighter state such as D2; OnSystemPower requests the result only when
// it is deeper than the current one.
DEVICE_POWER_STATE PnpDeviceBase::MapSystemPowerState(SYSTEM_POWER_STATE state) {
    return state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
}

NTSTATUS PnpDeviceBase::UnhandledPowerMinor(PIRP irp) {
    // Must run while the current stack location is still this driver's, so it comes before the
    // skip.
    PoStartNextPowerIrp(irp);
    if (HasLowerDevice()) {
        IoSkipCurrentIrpStackLocation(irp);
        LeaveIrp();
        return m_lower.PoCall(irp);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        // A PDO's set requests never reach OnDevicePower, so the new state is reported and
        // recorded here; MustHold depends on it.
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(DeviceObject(), DevicePowerState, stack->Parameters.Power.State);
            m_devicePower = stack->Parameters.Power.State.DeviceState;
        }
        status = STATUS_SUCCESS;
    }
    return CompleteIrp(irp, status);
}

NTSTATUS PnpDeviceBase::PowerDispatchHandler(PIRP irp) {
    if (IsRemovalStarted()) {
        // Even a failed power request has to let the power manager send the next one.
        PoStartNextPowerIrp(irp);
        return CompleteIrp(irp, STATUS_DELETE_PENDING);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!HasLowerDevice()) return UnhandledPowerMinor(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_POWER: return OnQueryPower(irp);
        case IRP_MN_SET_POWER:
            return stack->Parameters.Power.Type == SystemPowerState ? OnSystemPower(irp) : OnDevicePower(irp);
        default: return UnhandledPowerMinor(irp);
    }
}

// Polls until at most limit requests are counted. The timeout is in 100 ns units and each turn
// adds 10000, so the default of 100,000,000 allows 10,000 sleeps, nominally 10 seconds. A timeout
// of zero tests once without sleeping.
bool PnpDeviceBase::WaitForRequests(LONG limit, LONGLONG timeout) {
    LARGE_INTEGER step;
    step.QuadPart = -10000;  // 1 ms
    for (LONGLONG waited = 0; InFlightIrpCount() > limit; waited += 10000) {
        if (waited >= timeout) return false;
        KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
    return true;
}

NTSTATUS PnpDeviceBase::OnQueryPower(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type == SystemPowerState) {
        NTSTATUS status = QueryPowerHandler(irp);
        bool lower = stack->Parameters.Power.State.SystemState > PowerSystemWorking;
        if (NT_SUCCESS(status) && lower) {
            if (m_powerPolicy.failQuerySleepWhileOpen && OpenHandleCount() > 0)
                status = STATUS_DEVICE_BUSY;  // NOLINT(bugprone-branch-clone): two policies refuse alike
            else if (m_powerPolicy.querySleepWaitsForRequests &&
                     !WaitForRequests(2, m_powerPolicy.requestDrainTimeout))
                status = STATUS_DEVICE_BUSY;
        }
        if (!NT_SUCCESS(status)) {
            PoStartNextPowerIrp(irp);
            return CompleteIrp(irp, status);
        }
    }
    return UnhandledPowerMinor(irp);
}

NTSTATUS PnpDeviceBase::OnSystemPower(PIRP irp) {
    SYSTEM_POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    if (state > PowerSystemWorking) {
        SleepHandler(irp);
        // Unlike the query, a set request cannot be refused, so the sequence goes on even when the
        // drain times out.
        WaitForRequests(2, m_powerPolicy.requestDrainTimeout);
        // From here on HoldUntilServable no longer asks for D0 on behalf of requests other than
        // creates; they wait for the wake.
        m_systemPower = state;
        DEVICE_POWER_STATE device = MapSystemPowerState(state);
        // A larger value means less power: D3 is greater than D0, so a device already in D3 needs
        // no request. The wait ensures that the device request ends before the system request goes
        // on.
        if (device > m_devicePower) RequestDeviceStateAndWait(device);
        return UnhandledPowerMinor(irp);
    }
    m_systemPower = PowerSystemWorking;
    return PassRaiseDown(irp, SystemWorkingComplete);
}

// A raise goes down first; the routine takes over when the lower drivers are up.
NTSTATUS PnpDeviceBase::PassRaiseDown(PIRP irp, PIO_COMPLETION_ROUTINE routine) {
    // Copied, not skipped, because the completion routine needs a stack location below this
    // driver's. The request stays counted until its completion path calls LeaveIrp.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, routine, this, TRUE, TRUE, TRUE);
    IoMarkIrpPending(irp);
    m_lower.PoCall(irp);
    return STATUS_PENDING;
}

// The lower drivers are back in the working state.
NTSTATUS PnpDeviceBase::SystemWorkingComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<PnpDeviceBase*>(context);
    bool wanted = self->m_powerPolicy.powerUpOnSystemWake || !self->HeldIrps().IsEmpty();
    if (NT_SUCCESS(irp->IoStatus.Status) && wanted && self->m_devicePower != PowerDeviceD0 &&
        InterlockedExchange(&self->m_powerUpRequested, 1) == 0) {
        POWER_STATE d0;
        d0.DeviceState = PowerDeviceD0;
        self->m_pendingSystemIrp = irp;
        if (PoRequestPowerIrp(self->m_pdo, IRP_MN_SET_POWER, d0, SystemPowerUpDone, self, nullptr) ==
            STATUS_PENDING)
            return STATUS_MORE_PROCESSING_REQUIRED;
        self->m_pendingSystemIrp = nullptr;
        InterlockedExchange(&self->m_powerUpRequested, 0);
    }
    PoStartNextPowerIrp(irp);
    self->LeaveIrp();
    return STATUS_CONTINUE_COMPLETION;
}

// Resumes the S0 request that SystemWorkingComplete kept back, whatever the outcome of the D0
// request. The object is not used after LeaveIrp, only the local irp.
void PnpDeviceBase::SystemPowerUpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
    auto* self = static_cast<PnpDeviceBase*>(context);
    PIRP irp = self->m_pendingSystemIrp;
    self->m_pendingSystemIrp = nullptr;
    InterlockedExchange(&self->m_powerUpRequested, 0);
    PoStartNextPowerIrp(irp);
    self->LeaveIrp();
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS PnpDeviceBase::OnDevicePower(PIRP irp) {
    DEVICE_POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
    if (state != PowerDeviceD0) {
        POWER_STATE newState;
        newState.DeviceState = state;
        PoSetPowerState(DeviceObject(), DevicePowerState, newState);
        m_devicePower = state;
        return UnhandledPowerMinor(irp);
    }
    // Already there, or on the way: nothing to run again.
    if (m_devicePower == PowerDeviceD0 || InterlockedExchange(&m_poweringUp, 1) != 0)
        return UnhandledPowerMinor(irp);
    return PassRaiseDown(irp, DeviceD0Complete);
}

// The lower drivers are in D0; PowerUpHandler waits and sends requests, so it runs in a work item.
NTSTATUS PnpDeviceBase::DeviceD0Complete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<PnpDeviceBase*>(context);
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        // Lets a later D0 request try again; m_devicePower still has the low state.
        InterlockedExchange(&self->m_poweringUp, 0);
        PoStartNextPowerIrp(irp);
        self->LeaveIrp();
        return STATUS_CONTINUE_COMPLETION;
    }
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    PoSetPowerState(self->DeviceObject(), DevicePowerState, d0);
    // One field is enough, since m_poweringUp admits a single raise at a time.
    self->m_pendingD0Irp = irp;
    ExQueueWorkItem(&self->m_powerUpItem, DelayedWorkQueue);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void PnpDeviceBase::PowerUpWork(PVOID context) {
    auto* self = static_cast<PnpDeviceBase*>(context);
    self->PowerUpHandler();
    // Recorded only after PowerUpHandler, so ordinary requests stay held while it runs, and before
    // ReleaseHeldIrps, which would otherwise queue them again.
    self->m_devicePower = PowerDeviceD0;
    InterlockedExchange(&self->m_poweringUp, 0);
    PIRP irp = self->m_pendingD0Irp;
    self->m_pendingD0Irp = nullptr;
    self->EnterIrp();  // keeps the device while the held requests run
    PoStartNextPowerIrp(irp);
    // Drops the count of the D0 request itself; the last LeaveIrp drops the extra one taken above.
    self->LeaveIrp();
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    self->ReleaseHeldIrps();
    self->LeaveIrp();
}

void PnpDeviceBase::RequestPowerUp() {
    // Many held requests share one D0 request; the flag clears when that request ends.
    if (InterlockedExchange(&m_powerUpRequested, 1) != 0) return;
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // Taken before the call because PowerUpRequested, which drops it, can run before the call
    // returns.
    EnterIrp();  // the request counts until it ends
    if (PoRequestPowerIrp(m_pdo, IRP_MN_SET_POWER, d0, PowerUpRequested, this, nullptr) != STATUS_PENDING) {
        InterlockedExchange(&m_powerUpRequested, 0);
        LeaveIrp();
    }
}

void PnpDeviceBase::PowerUpRequested(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
    auto* self = static_cast<PnpDeviceBase*>(context);
    InterlockedExchange(&self->m_powerUpRequested, 0);
    self->LeaveIrp();
}

void PnpDeviceBase::DeviceStateReached(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
    // The waiter may return as soon as the event is set, and its stack frame goes with it, so
    // nothing may touch the context afterwards.
    KeSetEvent(&static_cast<StateWait*>(context)->reached, IO_NO_INCREMENT, FALSE);
}

NTSTATUS PnpDeviceBase::RequestDeviceStateAndWait(DEVICE_POWER_STATE state) {
    StateWait wait;
    KeInitializeEvent(&wait.reached, NotificationEvent, FALSE);
    POWER_STATE target;
    target.DeviceState = state;
    NTSTATUS status = PoRequestPowerIrp(m_pdo, IRP_MN_SET_POWER, target, DeviceStateReached, &wait, nullptr);
    // Without STATUS_PENDING no callback comes, and the wait below would never end.
    if (status != STATUS_PENDING) return status;
    // No timeout, because the callback writes to this stack frame; the KernelMode wait also keeps
    // the stack resident.
    KeWaitForSingleObject(&wait.reached, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}
