/*
 * Exported entries let a test look inside a live adapter device and drive it from outside. A test
 * first turns a holder device object into an adapter pointer with the view entry, then passes that
 * pointer to the deliver, notify and hook entries. Each hook entry swaps one function pointer in
 * the device's transport table and keeps the original in a single global record. The replacement
 * functions read that record on every call, log into the test's memory and forward to the
 * original, unless a send is to be refused.
 */
#include "wdm-driver/test/wdm_test_entry.h"

#include "platform/kernel/spinlock.h"
#include "shared/module_export.h"
#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/midi/midi_miniport.h"
#include "wdm-driver/topology/topology_miniport.h"

DX610_EXPORT NTSTATUS DX610WdmTestGetView(PDEVICE_OBJECT holder, WdmAdapterView* view);
DX610_EXPORT NTSTATUS DX610WdmTestDeliverMidi(PVOID adapter, MidiEventWord word);
DX610_EXPORT NTSTATUS DX610WdmTestNotifyStream(PVOID adapter, ULONG streamIndex);
DX610_EXPORT NTSTATUS DX610WdmTestProbeMidi(IMiniportMidi* miniport, WdmMidiProbe* probe);
DX610_EXPORT NTSTATUS DX610WdmTestProbeStream(IMiniportMidiStream* stream, WdmStreamProbe* probe);
DX610_EXPORT NTSTATUS DX610WdmTestHookSends(PVOID adapter, WdmSendLog* log);
DX610_EXPORT NTSTATUS DX610WdmTestHookRegistrations(PVOID adapter, WdmRegistrationLog* log);
DX610_EXPORT NTSTATUS DX610WdmTestCreateAdapterCommon(PUNKNOWN* object);
DX610_EXPORT NTSTATUS DX610WdmTestCreateTopologyMiniport(PUNKNOWN* object);

namespace {

// One hooked adapter at a time, as the tests use them.
struct Hooks {
    AdapterDevice* adapter = nullptr;
    TransportSendMidiEvent send = nullptr;
    WdmSendLog* sends = nullptr;
    TransportRegisterClientCallbacks registerCallbacks = nullptr;
    WdmRegistrationLog* registrations = nullptr;
};
Hooks g_hooks;

// The extension is cast to DeviceBase first and only then down to AdapterDevice, so the compiler
// can adjust the pointer if the base is not at offset 0. The device is accepted only when its own
// device object leads back to the same pointer.
AdapterDevice* AdapterOf(PDEVICE_OBJECT holder) {
    if (!holder || !holder->DeviceExtension) return nullptr;
    auto* device = static_cast<AdapterDevice*>(static_cast<DeviceBase*>(holder->DeviceExtension));
    return DeviceBase::FromDeviceObject(device->DeviceObject()) == device ? device : nullptr;
}

// Takes the place of the transport's send. The count before the call is the call's number: with
// refuseFrom 2 and refuseCount 3, calls 2, 3 and 4 are refused and the original never sees them.
// Once the log is full, the count stays at 256.
NTSTATUS HookedSend(PVOID context, UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    WdmSendLog* log = g_hooks.sends;
    const uint32_t n = log->count.load();
    const uint32_t from = log->refuseFrom.load();
    // Checking n >= from first keeps the unsigned subtraction from wrapping, and comparing the
    // difference avoids an overflow in from + refuseCount.
    const bool refused = n >= from && n - from < log->refuseCount.load();
    if (n < WDM_LOG_CAPACITY) {
        log->events[n] = {header, {midi0, midi1, midi2}, refused ? 1u : 0u};
        // The count goes up only after the entry is filled, so a reader that sees the new count
        // finds the entry written.
        log->count.store(n + 1);
    }
    if (refused) return STATUS_INSUFFICIENT_RESOURCES;
    return g_hooks.send(context, header, midi0, midi1, midi2);
}

// Logs before forwarding, so the alive mark describes the moment the call arrived. Calls after the
// 16th are no longer logged but are still forwarded.
void HookedRegister(PVOID context, PVOID owner, TransportMidiInCallback midiIn,
                    TransportNotifyCallback notify) {
    WdmRegistrationLog* log = g_hooks.registrations;
    AdapterDevice* adapter = g_hooks.adapter;
    const bool alive = DeviceBase::FromDeviceObject(adapter->DeviceObject()) == adapter;
    const uint32_t n = log->count.load();
    if (n < 16) {
        log->calls[n] = {owner, midiIn ? 1u : 0u, notify ? 1u : 0u, alive ? 1u : 0u};
        log->count.store(n + 1);
    }
    g_hooks.registerCallbacks(context, owner, midiIn, notify);
}

}  // namespace

NTSTATUS DX610WdmTestGetView(PDEVICE_OBJECT holder, WdmAdapterView* view) {
    AdapterDevice* device = AdapterOf(holder);
    if (!device || !view) return STATUS_INVALID_PARAMETER;
    *view = {};
    view->adapter = device;
    view->fdo = device->DeviceObject();
    view->unit = device->unit;
    // The view's arrays have 3 elements, so ADAPTER_MINIPORT_SLOTS must not grow past 3 without
    // enlarging them.
    for (ULONG i = 0; i < ADAPTER_MINIPORT_SLOTS; ++i) {
        view->midiMiniports[i] = device->MidiMiniportFor(i);
        view->waveMiniports[i] = device->WaveMiniportFor(i);
    }
    // This is a copy of the table: a hook set later does not show in it, while one set earlier
    // does.
    view->transport = device->transport;
    return STATUS_SUCCESS;
}

NTSTATUS DX610WdmTestDeliverMidi(PVOID adapter, MidiEventWord word) {
    // The pointer refers to this call's own copy of the word and is valid only until the call
    // returns.
    return OnTransportMidiInput(adapter, &word);
}

NTSTATUS DX610WdmTestNotifyStream(PVOID adapter, ULONG streamIndex) {
    return OnTransportStreamNotify(adapter, streamIndex);
}

NTSTATUS DX610WdmTestProbeMidi(IMiniportMidi* miniport, WdmMidiProbe* probe) {
    if (!miniport || !probe) return STATUS_INVALID_PARAMETER;
    auto* m = static_cast<MidiMiniport*>(miniport);
    probe->captureState = static_cast<uint32_t>(ReadAcquire(&m->captureState));
    probe->queued = 0;
    // Without a ring, queued stays 0. With one, the count is taken under the FIFO's lock.
    if (m->inputFifo.ring) {
        m->inputFifo.Lock();
        probe->queued = m->inputFifo.ring->Count();
        m->inputFifo.Unlock();
    }
    // Exchanging 0 for 0 changes nothing, so this is an atomic read of the counter.
    probe->renderStreams = InterlockedCompareExchange(&m->renderStreams, 0, 0);
    probe->captureStreams = InterlockedCompareExchange(&m->captureStreams, 0, 0);
    probe->cable = m->cable;
    probe->hasAdapterCommon = m->adapterCommon ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS DX610WdmTestProbeStream(IMiniportMidiStream* stream, WdmStreamProbe* probe) {
    if (!stream || !probe) return STATUS_INVALID_PARAMETER;
    auto* s = static_cast<MidiStream*>(stream);
    probe->skipCount = s->skipCount;
    probe->pending = s->pending;
    return STATUS_SUCCESS;
}

NTSTATUS DX610WdmTestHookSends(PVOID adapter, WdmSendLog* log) {
    auto* device = static_cast<AdapterDevice*>(adapter);
    if (!device || !log) return STATUS_INVALID_PARAMETER;
    g_hooks.adapter = device;
    g_hooks.sends = log;
    // When the hook is already in place, the saved original is kept. Saving HookedSend as its own
    // original would make it call itself without end. A second call therefore only changes the
    // log.
    if (device->transport.SendMidiEvent != HookedSend) g_hooks.send = device->transport.SendMidiEvent;
    device->transport.SendMidiEvent = HookedSend;
    return STATUS_SUCCESS;
}

NTSTATUS DX610WdmTestHookRegistrations(PVOID adapter, WdmRegistrationLog* log) {
    auto* device = static_cast<AdapterDevice*>(adapter);
    if (!device || !log) return STATUS_INVALID_PARAMETER;
    g_hooks.adapter = device;
    g_hooks.registrations = log;
    if (device->transport.RegisterClientCallbacks != HookedRegister)
        g_hooks.registerCallbacks = device->transport.RegisterClientCallbacks;
    // Swapped in last, because HookedRegister uses the log, the adapter and the saved original
    // from its first call.
    device->transport.RegisterClientCallbacks = HookedRegister;
    return STATUS_SUCCESS;
}

NTSTATUS DX610WdmTestCreateAdapterCommon(PUNKNOWN* object) {
    // The null outer unknown means that the object is not aggregated.
    return CreateAdapterCommon(object, IID_AdapterCommon, nullptr, NonPagedPool);
}

NTSTATUS DX610WdmTestCreateTopologyMiniport(PUNKNOWN* object) {
    return CreateTopologyMiniport(object, IID_IMiniportTopology, nullptr, NonPagedPool);
}
