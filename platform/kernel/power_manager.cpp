/*
 * Takes the system to sleep and back, and sends device power requests on behalf of drivers.
 * PowerSleep and PowerWake run as PnP jobs that send a system power IRP to one started device
 * after another, waiting for each. PoRequestPowerIrp does not wait: the outcome reaches the
 * requester through FinishPowerRequest. The system state is in g_systemState, while a device's
 * state is in its PowerFlags, written by PoSetPowerState and read by PoDevicePowerState.
 */
#include "platform/kernel/power_manager.h"

#include <atomic>

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

std::atomic<SYSTEM_POWER_STATE> g_systemState{PowerSystemWorking};

// Carries the requester's callback from PoRequestPowerIrp to FinishPowerRequest, which deletes it.
struct PowerRequest {
    PDEVICE_OBJECT device;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
};

void FinishPowerRequest(PIRP irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    // The callback runs before the IRP is freed because it is handed a pointer to the IRP's status
    // block. That pointer is of no use after the callback returns.
    if (request->completion)
        request->completion(request->device, request->minor, request->state, request->context,
                            &irp->IoStatus);
    IoFreeIrp(irp);
    delete request;
}

// A power IRP for the top of the stack, set up in its next location.
PIRP NewPowerIrp(PDEVICE_OBJECT top, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state, IrpFinish finish,
                 PVOID context) {
    PIRP irp = IoAllocateSystemIrp(top->StackSize, finish, context);
    if (!irp) return nullptr;
    // This status comes back if no driver in the stack sets another, so an unhandled request does
    // not pass for a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_POWER;
    stack->MinorFunction = minor;
    stack->Parameters.Power.Type = type;
    stack->Parameters.Power.State = state;
    return irp;
}

// A system power IRP to the device's stack, waited for.
NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, UCHAR minor, SYSTEM_POWER_STATE state) {
    // The reference keeps the top device in existence until the IRP has come back.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    POWER_STATE system;
    system.SystemState = state;
    PIRP irp = NewPowerIrp(top, minor, SystemPowerState, system, nullptr, nullptr);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (irp) {
        IoGetNextIrpStackLocation(irp)->Parameters.Power.ShutdownType =
            state == PowerSystemWorking     ? PowerActionNone
            : state == PowerSystemHibernate ? PowerActionHibernate
                                            : PowerActionSleep;
        status = IoCallDriverAndWait(top, irp);
        // The IRP was made without a finish routine, so the sender frees it after the wait.
        IoFreeIrp(irp);
    }
    ObDereferenceObject(top);
    return status;
}

}  // namespace

NTSTATUS PowerSleep(SYSTEM_POWER_STATE state) {
    // Accepts the sleeping states and hibernate; working and shutdown are refused.
    if (state <= PowerSystemWorking || state >= PowerSystemShutdown) return STATUS_INVALID_PARAMETER;
    NTSTATUS result = STATUS_SUCCESS;
    PnpRunJob([&] {
        if (g_systemState != PowerSystemWorking) {
            result = STATUS_INVALID_DEVICE_STATE;
            return;
        }
        std::vector<PDEVICE_OBJECT> devices = PnpStartedDevicesChildrenFirst();
        for (size_t i = 0; i < devices.size(); ++i) {
            NTSTATUS status = SendSystemPower(devices[i], IRP_MN_QUERY_POWER, state);
            if (NT_SUCCESS(status)) continue;
            // The device that refused is included, since some drivers in its stack may have
            // accepted the query and prepared for sleep. If devices[2] refuses, 0, 1 and 2 are
            // told to go on working, and later ones never saw the query.
            for (size_t j = 0; j <= i; ++j) SendSystemPower(devices[j], IRP_MN_SET_POWER, PowerSystemWorking);
            result = status;
            return;
        }
        // Results are ignored, because a set request, unlike a query, is not open to refusal.
        for (PDEVICE_OBJECT pdo : devices) SendSystemPower(pdo, IRP_MN_SET_POWER, state);
        g_systemState = state;
    });
    return result;
}

void PowerWake() {
    PnpRunJob([] {
        if (g_systemState == PowerSystemWorking) return;
        std::vector<PDEVICE_OBJECT> devices = PnpStartedDevicesChildrenFirst();
        // Set before the IRPs go out, so a driver that asks during wake sees the working state.
        // The list has children first, so walking it backwards wakes a parent before its children.
        g_systemState = PowerSystemWorking;
        for (auto it = devices.rbegin(); it != devices.rend(); ++it)
            SendSystemPower(*it, IRP_MN_SET_POWER, PowerSystemWorking);
    });
}

SYSTEM_POWER_STATE PowerSystemState() {
    return g_systemState;
}

DEVICE_POWER_STATE PoDevicePowerState(PDEVICE_OBJECT deviceObject) {
    return static_cast<DEVICE_POWER_STATE>(deviceObject->DeviceObjectExtension->PowerFlags);
}

void PowerBoot() {
    g_systemState = PowerSystemWorking;
}

}  // namespace plat

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp) {
    using namespace plat;
    if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER)
        return STATUS_INVALID_PARAMETER_2;
    // Leaves D0 to D3 as valid states.
    if (powerState.DeviceState <= PowerDeviceUnspecified || powerState.DeviceState >= PowerDeviceMaximum)
        return STATUS_INVALID_PARAMETER_2;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(deviceObject);
    auto* request =
        new (std::nothrow) PowerRequest{deviceObject, minorFunction, powerState, completionFunction, context};
    PIRP powerIrp =
        request ? NewPowerIrp(top, minorFunction, DevicePowerState, powerState, FinishPowerRequest, request)
                : nullptr;
    // The callback is not called in this case; the returned status is the only notice.
    if (!powerIrp) {
        delete request;
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Stored before the IRP is sent, because it may be completed and freed inside IoCallDriver.
    // For the same reason powerIrp must not be touched after the call.
    if (irp) *irp = powerIrp;
    IoCallDriver(top, powerIrp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        plat::VerifierReport("PoCallDriver with IRP %p that is not a power IRP", static_cast<void*>(irp));
    return IoCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state) {
    POWER_STATE previous = state;
    // For a device in D0, setting D3 stores D3 and returns D0. For a system state nothing is
    // stored and the given state is returned.
    if (type == DevicePowerState) {
        previous.DeviceState =
            static_cast<DEVICE_POWER_STATE>(deviceObject->DeviceObjectExtension->PowerFlags);
        deviceObject->DeviceObjectExtension->PowerFlags = state.DeviceState;
    }
    return previous;
}
