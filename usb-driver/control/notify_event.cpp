/*
 * Keeps at most one registered change-notification event per device. Registering builds and checks
 * the new wrapper before touching the device, then swaps it in and releases the one it displaced.
 * Unregistering is the same swap with null, so both paths share one release routine.
 */
#include "usb-driver/control/notify_event.h"

#include <new>

#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

// Swaps the registration under the lock, so that the surface never sets an event being released.
EventFromHandle* ExchangeRegistration(FunctionDevice& device, EventFromHandle* registration) {
    KIRQL irql;
    KeAcquireSpinLock(&device.notifyLock, &irql);
    EventFromHandle* earlier = device.notifyRegistration;
    device.notifyRegistration = registration;
    device.notifyEvent = registration ? registration->Event() : nullptr;
    KeReleaseSpinLock(&device.notifyLock, irql);
    return earlier;
}

// Null is normal here: a first registration displaces nothing, and an unregister may find no
// event. The wrapper was built by placement new, so its destructor is called by hand before the
// memory is freed.
void ReleaseRegistration(EventFromHandle* registration) {
    if (!registration) return;
    registration->~EventFromHandle();
    FreeNonPaged(registration);
}

HANDLE RequestHandle(PIRP irp) {
    // A 32-bit process supplies only 4 bytes, so reading 8 would take bytes that are not part of
    // its input; the short handle is zero-extended.
    if (IoIs32bitProcess(irp))
        return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(RequestInput<ULONG>(irp)));
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(RequestInput<ULONG64>(irp)));
}

}  // namespace

NTSTATUS OnRegisterNotifyEvent(FunctionDevice& device, PIRP irp) {
    irp->IoStatus.Information = 0;
    void* memory = AllocateNonPaged(sizeof(EventFromHandle));
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* registration =
        new (memory) EventFromHandle(RequestHandle(irp), irp->RequestorMode, EVENT_MODIFY_STATE);
    const NTSTATUS status = registration->Status();
    if (!NT_SUCCESS(status)) {
        ReleaseRegistration(registration);
        return status;
    }
    // The displaced wrapper is destroyed after the lock is dropped, when notifyEvent no longer
    // points to its event.
    ReleaseRegistration(ExchangeRegistration(device, registration));
    return STATUS_SUCCESS;
}

NTSTATUS OnUnregisterNotifyEvent(FunctionDevice& device, PIRP irp) {
    UnregisterNotifyEvent(device);
    return RequestDone(irp);
}

void UnregisterNotifyEvent(FunctionDevice& device) {
    ReleaseRegistration(ExchangeRegistration(device, nullptr));
}
