/*
 * Starts the audio device on top of its bus driver, links the port-class miniports to it and ends
 * it again. The start fetches the transport's table of entries with the START IRP, registers the
 * callbacks, creates the adapter object and then builds the MIDI, topology and wave subdevices.
 * Input and stream notifications come back through the callbacks, which look up the miniport in a
 * table under tableLock. The object is not deleted by its creator but by Teardown, which the last
 * release of the adapter object sets off.
 */
#include "wdm-driver/adapter/adapter_device.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/thread.h"
#include "shared/midi_packet_encoder.h"
#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/wave_link.h"
#include "wdm-driver/midi/midi_miniport.h"
#include "wdm-driver/topology/topology_miniport.h"

namespace {

// The pointer lies right behind port-class's own part of the device extension, so the extension
// must be at least one pointer larger than PORT_CLASS_DEVICE_EXTENSION_SIZE.
AdapterDevice** BackPointer(PDEVICE_OBJECT fdo) {
    return reinterpret_cast<AdapterDevice**>(static_cast<UCHAR*>(fdo->DeviceExtension) +
                                             PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// The START IRP comes back to the start routine, which hands it on to port-class.
NTSTATUS QueryInterfaceCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PRKEVENT>(context), 1, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A bus that does not know the interface leaves the IRP's status as it was and writes nothing.
bool TransportAnswered(const TransportInterface& t) {
    // Size and version must match exactly, and each listed entry must be there, because the
    // methods below call them without a null check.
    return t.Size == TRANSPORT_INTERFACE_SIZE && t.Version == TRANSPORT_INTERFACE_VERSION &&
           t.QueryReserved && t.SendMidiEvent && t.RegisterClientCallbacks && t.GetBlockSize &&
           t.SetSampleRate && t.SetStreamFormat && t.SetStreamState && t.GetStreamPosition &&
           t.SetStreamBuffer && t.GetAudioMode;
}

// The caller holds tableLock. Comparing pointers means that a slot since given to another miniport
// is left as it is.
template <typename Miniport>
void ClearEntry(Miniport* (&table)[ADAPTER_MINIPORT_SLOTS], Miniport* miniport) {
    for (Miniport*& entry : table)
        if (entry == miniport) entry = nullptr;
}

}  // namespace

AdapterDevice::AdapterDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, ULONG unitNumber)
    : PnpDeviceBase(AdoptDeviceObject{fdo}, pdo) {
    KeInitializeSpinLock(&tableLock);
    if (fdo) *BackPointer(fdo) = this;
    // A constructor returns no status, so a failed base or a missing FDO shows only in
    // ConstructionStatus, and the lower link stays unbound.
    if (!NT_SUCCESS(ConstructionStatus())) return;
    unit = unitNumber;
    if (!fdo) {
        SetConstructionStatus(STATUS_NO_SUCH_DEVICE);
        return;
    }
    lowerLink.Bind(fdo, pdo);
    SetDefaultPolicies();
}

AdapterDevice::~AdapterDevice() {
    lowerLink.Release();
}

AdapterDevice* AdapterDevice::FromFdo(PDEVICE_OBJECT fdo) {
    return fdo && fdo->DeviceExtension ? *BackPointer(fdo) : nullptr;
}

// FromFdo gives null from here on, though the AdapterDevice itself lives until Teardown.
void AdapterDevice::ForgetFdo(PDEVICE_OBJECT fdo) {
    if (fdo && fdo->DeviceExtension) *BackPointer(fdo) = nullptr;
}

void AdapterDevice::LockTables() {
    KIRQL irql;
    // The old IRQL goes to a local first: tableIrql is shared, and writing it before the lock is
    // held could overwrite the value that the present holder needs for its release.
    KeAcquireSpinLock(&tableLock, &irql);
    tableIrql = irql;
    tableOwner.store(KeGetCurrentThread());
}

void AdapterDevice::UnlockTables() {
    // The owner is cleared while the lock is still held; after the release this store could wipe
    // out the next holder's mark.
    tableOwner.store(nullptr);
    KeReleaseSpinLock(&tableLock, tableIrql);
}

// --- The start ------------------------------------------------------------------------------------

NTSTATUS AdapterDevice::BindTransport(PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // Only the next stack location is rewritten as the interface query. The current one still
    // describes the START, which port-class gets afterwards.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &TransportInterfaceGuid;
    next->Parameters.QueryInterface.Size = TRANSPORT_INTERFACE_SIZE;
    next->Parameters.QueryInterface.Version = TRANSPORT_INTERFACE_VERSION;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&transport);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    IoSetCompletionRoutine(irp, QueryInterfaceCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IofCallDriver(lowerLink.Target(), irp);
    // For any other result the completion routine has already run, so the event on this stack is
    // no longer needed and the returned status is final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    // A success status alone is not enough. An incomplete table is wiped, so that none of its
    // entries is left to be called.
    if (NT_SUCCESS(status) && !TransportAnswered(transport)) {
        transport = TransportInterface{};
        status = STATUS_NOT_SUPPORTED;
    }
    return status;
}

void AdapterDevice::UnregisterCallbacks() {
    // Both a start without an adapter object and Teardown come here, and the flag lets only the
    // first call through. It also keeps a device whose BindTransport failed from calling into an
    // empty table.
    if (!callbacksRegistered) return;
    callbacksRegistered = false;
    transport.RegisterClientCallbacks(transport.Context, nullptr, nullptr, nullptr);
}

NTSTATUS AdapterDevice::AdapterStartDevice(PIRP irp, PRESOURCELIST resourceList) {
    irp->IoStatus.Information = 0;
    NTSTATUS status = BindTransport(irp);
    if (!NT_SUCCESS(status)) return status;

    PVOID reserved1 = nullptr;
    PVOID reserved2 = nullptr;
    transport.QueryReserved(transport.Context, Pdo(), &reserved1, &reserved2);
    // The preset value stands if the transport writes nothing, and then no wave subdevice is made.
    ULONG mode = AUDIO_MODE_MIDI_ONLY;
    transport.GetAudioMode(transport.Context, this, &mode);
    // Callbacks may arrive before any miniport exists; they find a null slot and do nothing.
    transport.RegisterClientCallbacks(transport.Context, this, OnTransportMidiInput, OnTransportStreamNotify);
    callbacksRegistered = true;

    AdapterCommon* common = nullptr;
    if (resourceList) {
        // Creation and QueryInterface give one reference each. Releasing unknown leaves the one in
        // common, which keeps this device alive until the end of the start, even if every
        // subdevice fails.
        PUNKNOWN unknown = nullptr;
        if (NT_SUCCESS(CreateAdapterCommon(&unknown, IID_AdapterCommon, nullptr, NonPagedPool))) {
            if (NT_SUCCESS(unknown->QueryInterface(IID_AdapterCommon, reinterpret_cast<PVOID*>(&common))) &&
                !NT_SUCCESS(common->Init(resourceList, this))) {
                common->Release();
                common = nullptr;
            }
            unknown->Release();
        }
    }
    // No adapter object: no miniport can initialise, and nothing would ever tear the device down and
    // unregister, so the callbacks go now, before any miniport is freed.
    if (!common) UnregisterCallbacks();
    PUNKNOWN adapter = common ? static_cast<PUNKNOWN>(static_cast<IAdapterCommon*>(common)) : nullptr;
    PDEVICE_OBJECT fdo = lowerLink.Target();

    // Each subdevice is made only while status is a success. A failure does not return early but
    // falls through to the releases at the end.
    status = CreateMidiSubdevice(0, u"Midi1", irp, adapter, resourceList);
    if (NT_SUCCESS(status))
        status = CreateMidiSubdevice(SURFACE_MIDI_CABLE, u"MidiC", irp, adapter, resourceList);

    PUNKNOWN topologyUnknown = nullptr;
    if (NT_SUCCESS(status)) {
        PPORT port = nullptr;
        status = PcNewPort(&port, CLSID_PortTopology);
        if (NT_SUCCESS(status)) {
            PUNKNOWN miniport = nullptr;
            status = CreateTopologyMiniport(&miniport, IID_IMiniportTopology, nullptr, NonPagedPool);
            if (NT_SUCCESS(status)) {
                status = port->Init(fdo, irp, miniport, adapter, resourceList);
                if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, u"Topology", port);
                miniport->Release();
            }
            // This reference outlives port->Release below, because the physical connections need
            // the port's IUnknown once the wave ports exist.
            if (NT_SUCCESS(status))
                port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&topologyUnknown));
            port->Release();
        }
    }

    PUNKNOWN captureUnknown = nullptr;
    PUNKNOWN renderUnknown = nullptr;
    if (mode != AUDIO_MODE_MIDI_ONLY && NT_SUCCESS(status)) {
        status = CreateWaveSubdevice(TRANSPORT_STREAM_CAPTURE, u"Wave1", irp, adapter, resourceList,
                                     &captureUnknown);
        if (NT_SUCCESS(status))
            status = CreateWaveSubdevice(TRANSPORT_STREAM_RENDER, u"Wave2", irp, adapter, resourceList,
                                         &renderUnknown);
    }

    // The arguments run from source to sink: capture goes from topology pin 3 to wave pin 1,
    // render from wave pin 1 to topology pin 0. A failed connection does not fail the start.
    if (topologyUnknown && captureUnknown)
        PcRegisterPhysicalConnection(fdo, topologyUnknown, 3, captureUnknown, 1);
    if (topologyUnknown && renderUnknown)
        PcRegisterPhysicalConnection(fdo, renderUnknown, 1, topologyUnknown, 0);
    if (topologyUnknown) topologyUnknown->Release();
    if (captureUnknown) captureUnknown->Release();
    if (renderUnknown) renderUnknown->Release();
    // Last: when no miniport holds the adapter object, this release tears the device down.
    if (common) common->Release();
    // Only locals may be used here, since this object may already be deleted.
    return status;
}

NTSTATUS AdapterDevice::CreateMidiSubdevice(USHORT cable, PCWSTR name, PIRP irp, PUNKNOWN adapter,
                                            PRESOURCELIST resourceList) {
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, CLSID_PortMidi);
    if (!NT_SUCCESS(status)) return status;
    PUNKNOWN unknown = nullptr;
    status = CreateMidiMiniport(&unknown, IID_IMiniportMidi, nullptr, NonPagedPool);
    if (!NT_SUCCESS(status)) {
        port->Release();
        return status;
    }
    auto* miniport = static_cast<MidiMiniport*>(static_cast<IMiniportMidi*>(unknown));
    // Cable and device are set before the table entry, because DeliverMidiInput can find the
    // miniport as soon as it is in the table.
    miniport->cable = cable;
    miniport->device = this;
    SetMidiEntry(cable, miniport);
    status = port->Init(lowerLink.Target(), irp, unknown, adapter, resourceList);
    if (NT_SUCCESS(status)) status = PcRegisterSubdevice(lowerLink.Target(), name, port);
    unknown->Release();
    port->Release();
    return status;
}

// On success portUnknown receives a reference that the caller must release. On failure it is not
// written, so the caller sets it to null beforehand.
NTSTATUS AdapterDevice::CreateWaveSubdevice(USHORT streamIndex, PCWSTR name, PIRP irp, PUNKNOWN adapter,
                                            PRESOURCELIST resourceList, PUNKNOWN* portUnknown) {
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status)) return status;
    PUNKNOWN miniport = nullptr;
    status = CreateWaveMiniport(&miniport, IID_IMiniportWaveCyclic, nullptr, NonPagedPool);
    if (!NT_SUCCESS(status)) {
        port->Release();
        return status;
    }
    SetWaveEntry(streamIndex, LinkWaveMiniport(miniport, streamIndex, this));
    status = port->Init(lowerLink.Target(), irp, miniport, adapter, resourceList);
    if (NT_SUCCESS(status)) status = PcRegisterSubdevice(lowerLink.Target(), name, port);
    if (NT_SUCCESS(status) && portUnknown)
        port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(portUnknown));
    miniport->Release();
    port->Release();
    return status;
}

void AdapterDevice::SetMidiEntry(USHORT cable, MidiMiniport* miniport) {
    if (cable >= ADAPTER_MINIPORT_SLOTS) return;
    LockTables();
    midiMiniports[cable] = miniport;
    UnlockTables();
}

void AdapterDevice::SetWaveEntry(USHORT streamIndex, WaveMiniport* miniport) {
    if (streamIndex >= ADAPTER_MINIPORT_SLOTS) return;
    LockTables();
    waveMiniports[streamIndex] = miniport;
    UnlockTables();
}

// The lock covers only the table read and no reference is taken, so the caller must have its own
// reason why the miniport stays alive.
MidiMiniport* AdapterDevice::MidiMiniportFor(ULONG cable) {
    if (cable >= ADAPTER_MINIPORT_SLOTS) return nullptr;
    LockTables();
    MidiMiniport* miniport = midiMiniports[cable];
    UnlockTables();
    return miniport;
}

WaveMiniport* AdapterDevice::WaveMiniportFor(ULONG streamIndex) {
    if (streamIndex >= ADAPTER_MINIPORT_SLOTS) return nullptr;
    LockTables();
    WaveMiniport* miniport = waveMiniports[streamIndex];
    UnlockTables();
    return miniport;
}

// DeliverMidiInput and NotifyStream call out with tableLock held, and a miniport that goes away
// inside such a call unlinks itself on the same thread, where taking the spin lock again would
// deadlock. The owner can be read without the lock: only this thread ever stores its own pointer
// there, and it clears it before releasing.
template <typename Miniport>
void AdapterDevice::Unlink(Miniport* (&table)[ADAPTER_MINIPORT_SLOTS], Miniport* miniport) {
    // Inside this thread's own callback the lock is already held.
    if (tableOwner.load() == KeGetCurrentThread()) {
        ClearEntry(table, miniport);
        return;
    }
    LockTables();
    ClearEntry(table, miniport);
    UnlockTables();
}

void AdapterDevice::UnlinkMidiMiniport(MidiMiniport* miniport) {
    Unlink(midiMiniports, miniport);
}

void AdapterDevice::UnlinkWave(WaveMiniport* miniport) {
    Unlink(waveMiniports, miniport);
}

void UnlinkWaveMiniport(AdapterDevice* device, WaveMiniport* miniport) {
    if (device && miniport) device->UnlinkWave(miniport);
}

// --- The transport's entries ----------------------------------------------------------------------

NTSTATUS AdapterDevice::TransportSendMidiEvent(UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    return transport.SendMidiEvent(transport.Context, header, midi0, midi1, midi2);
}

NTSTATUS AdapterDevice::TransportGetBlockSize(PULONG bytes) {
    return transport.GetBlockSize(transport.Context, bytes);
}

NTSTATUS AdapterDevice::TransportSetSampleRate(ULONG hz) {
    return transport.SetSampleRate(transport.Context, hz);
}

NTSTATUS AdapterDevice::TransportSetStreamFormat(ULONG index, ULONG flags) {
    return transport.SetStreamFormat(transport.Context, index, flags);
}

// The caller holds the adapter object's AdapterMutex. The success returned here says nothing about
// what the transport made of the state.
NTSTATUS AdapterDevice::TransportSetStreamState(ULONG index, BOOLEAN capture, KSSTATE state) {
    transport.SetStreamState(transport.Context, index, capture, state);
    return STATUS_SUCCESS;
}

ULONG AdapterDevice::TransportGetStreamPosition(ULONG index) {
    return transport.GetStreamPosition(transport.Context, index);
}

NTSTATUS AdapterDevice::TransportSetStreamBuffer(ULONG index, PVOID buffer, ULONG bytes) {
    transport.SetStreamBuffer(transport.Context, index, buffer, bytes);
    return STATUS_SUCCESS;
}

// --- The callbacks --------------------------------------------------------------------------------

void AdapterDevice::DeliverMidiInput(const MidiEventWord* event) {
    const MidiEventWord word = *event;
    const UCHAR cable = MidiEventCable(word);
    if (cable >= ADAPTER_MINIPORT_SLOTS) return;
    LockTables();
    MidiMiniport* miniport = midiMiniports[cable];
    if (miniport && ReadAcquire(&miniport->captureState) == KSSTATE_RUN && miniport->inputFifo.ring) {
        // The code index gives the number of MIDI bytes in the event: with a count of 2, bytes 0
        // and 1 are written and byte 2 is ignored. The loop stops at 3 whatever the table says.
        const UCHAR count = CinByteCount[MidiEventCodeIndex(word)];
        MidiInputFifo& fifo = miniport->inputFifo;
        // Lock order is tableLock, then the FIFO's lock, so code that holds the FIFO's lock must
        // not enter the tables. It is released before Notify.
        fifo.Lock();
        for (UCHAR i = 0; i < count && i < 3; ++i) {
            const UCHAR byte = MidiEventByte(word, i);
            fifo.ring->Write(&byte, 1);  // a full FIFO drops the byte
        }
        fifo.Unlock();
        // The port runs Service and reads the capture streams. The miniport may be gone when this
        // returns: nothing of it is touched afterwards.
        if (miniport->port && miniport->serviceGroup) miniport->port->Notify(miniport->serviceGroup);
    }
    UnlockTables();
}

void AdapterDevice::NotifyStream(ULONG streamIndex) {
    if (streamIndex >= ADAPTER_MINIPORT_SLOTS) return;
    // The lock stays held through the notification, so another thread's unlink waits until it is
    // over. Code reached from it may unlink but must not call the Set or For methods, which take
    // the lock unconditionally.
    LockTables();
    if (WaveMiniport* miniport = waveMiniports[streamIndex]) NotifyWaveMiniport(miniport);
    UnlockTables();
}

NTSTATUS OnTransportMidiInput(PVOID owner, const MidiEventWord* event) {
    if (owner && event) static_cast<AdapterDevice*>(owner)->DeliverMidiInput(event);
    return STATUS_SUCCESS;
}

// A null owner, as UnregisterCallbacks passes, is ignored. The transport is told success even when
// no miniport took the notification.
NTSTATUS OnTransportStreamNotify(PVOID owner, ULONG streamIndex) {
    if (owner) static_cast<AdapterDevice*>(owner)->NotifyStream(streamIndex);
    return STATUS_SUCCESS;
}

// --- The end --------------------------------------------------------------------------------------

NTSTATUS AdapterDevice::Teardown() {
    // The callbacks go first, so that the transport is no longer given this object as owner, and
    // the delete comes last, after the wait for outstanding work. No member may be touched after
    // it.
    UnregisterCallbacks();
    MarkRemoved();
    LeaveIrp();
    WaitForRemoved();
    delete this;
    return STATUS_SUCCESS;
}

// Reached from AdapterCommon's destructor; the pointer is dead once this returns.
void ReleaseAdapterDevice(AdapterDevice* device) {
    if (device) device->Teardown();
}
