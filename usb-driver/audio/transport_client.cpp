/*
 * Hands MIDI events and stream notifications to the registered client without holding the lock
 * while its callback runs. Each call copies the registration under clientLock, counts itself in
 * flight, calls through the copy and counts itself out again. Clearing both callbacks keeps new
 * calls from starting and then waits for that count to reach zero. InitializeTransportClient has
 * to come first, since everything else uses its lock and event.
 */
#include "usb-driver/audio/transport_client.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/irql.h"
#include "usb-driver/device/function_device.h"

namespace {

constexpr ULONG IDLE_POLL_MICROSECONDS = 10;

struct Registration {
    PVOID owner;
    TransportMidiInCallback midiIn;
    TransportNotifyCallback notify;
};

// Copies the registration; with the callback the caller needs, it is counted in flight until LeaveCall.
Registration EnterCall(FunctionDevice& device, bool midi) {
    KIRQL irql;
    KeAcquireSpinLock(&device.clientLock, &irql);
    Registration r{device.clientOwner, device.clientMidiIn, device.clientNotify};
    const bool registered = midi ? r.midiIn != nullptr : r.notify != nullptr;
    // Only the step from 0 to 1 clears the event, and LeaveCall sets it on the step back to 0:
    // with two overlapping calls it stays clear until the second has left.
    if (registered && device.clientCallsInFlight++ == 0) KeClearEvent(&device.clientIdle);
    KeReleaseSpinLock(&device.clientLock, irql);
    return r;
}

void LeaveCall(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.clientLock, &irql);
    if (--device.clientCallsInFlight == 0) KeSetEvent(&device.clientIdle, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&device.clientLock, irql);
}

LONG CallsInFlight(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.clientLock, &irql);
    const LONG n = device.clientCallsInFlight;
    KeReleaseSpinLock(&device.clientLock, irql);
    return n;
}

// No new call can start once both callbacks are gone; this waits for those already started.
void WaitForCallsToEnd(FunctionDevice& device) {
    // A blocking wait is not allowed at DISPATCH_LEVEL, so there the count is polled, with the
    // lock free between reads for LeaveCall to take.
    if (KeGetCurrentIrql() <= APC_LEVEL) {
        KeWaitForSingleObject(&device.clientIdle, Executive, KernelMode, FALSE, nullptr);
        return;
    }
    while (CallsInFlight(device) != 0) KeStallExecutionProcessor(IDLE_POLL_MICROSECONDS);
}

}  // namespace

void InitializeTransportClient(FunctionDevice& device) {
    KeInitializeSpinLock(&device.clientLock);
    KeInitializeEvent(&device.clientIdle, NotificationEvent, TRUE);
}

void RegisterClientCallbacks(FunctionDevice& device, PVOID owner, TransportMidiInCallback midiIn,
                             TransportNotifyCallback notify) {
    KIRQL irql;
    KeAcquireSpinLock(&device.clientLock, &irql);
    device.clientOwner = owner;
    device.clientMidiIn = midiIn;
    device.clientNotify = notify;
    KeReleaseSpinLock(&device.clientLock, irql);
    if (!midiIn && !notify) WaitForCallsToEnd(device);
}

void CallClientMidiCallback(FunctionDevice& device, const MidiEventWord* event) {
    const Registration r = EnterCall(device, true);
    // EnterCall did not count this call, so LeaveCall would drive the count below zero.
    if (!r.midiIn) return;
    r.midiIn(r.owner, event);
    LeaveCall(device);
}

void CallClientNotifyCallback(FunctionDevice& device, ULONG index) {
    const Registration r = EnterCall(device, false);
    if (!r.notify) return;
    r.notify(r.owner, index);
    LeaveCall(device);
}
