#include "wdm-driver/midi/midi_miniport.h"

#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"

NTSTATUS CreateMidiMiniport(PUNKNOWN* unknown, REFGUID, PUNKNOWN outer, POOL_TYPE pool) {
    return CreateDriverObject<MidiMiniport, IMiniportMidi>(unknown, outer, pool);
}

MidiMiniport::MidiMiniport(PUNKNOWN outer) : KernelUnknown(outer) {}

MidiMiniport::~MidiMiniport() {
    // Out of the callback table first: no MIDI input reaches the miniport from here on.
    if (device) device->UnlinkMidiMiniport(this);
    FreeMidiInputFifo(inputFifo);
    if (serviceGroup) serviceGroup->Release();
    if (port) port->Release();
    // The last reference can end the adapter device.
    if (adapterCommon) adapterCommon->Release();
}

NTSTATUS MidiMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) {
    if (!interfaceOut) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportMidi)) {
        *interfaceOut = static_cast<IMiniportMidi*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *interfaceOut = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS MidiMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
    *description = const_cast<PPCFILTER_DESCRIPTOR>(&MidiFilterDescriptor);
    return STATUS_SUCCESS;
}

NTSTATUS MidiMiniport::Init(PUNKNOWN adapter, PRESOURCELIST resourceList, PPORTMIDI midiPort,
                            PSERVICEGROUP* serviceGroupOut) {
    if (serviceGroupOut) *serviceGroupOut = nullptr;
    if (!adapter || !resourceList || !midiPort || !serviceGroupOut) return STATUS_DEVICE_CONFIGURATION_ERROR;
    port = midiPort;
    port->AddRef();
    NTSTATUS status = adapter->QueryInterface(IID_AdapterCommon, reinterpret_cast<PVOID*>(&adapterCommon));
    if (!NT_SUCCESS(status) || !adapterCommon) {
        adapterCommon = nullptr;
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    WriteRelease(&captureState, KSSTATE_STOP);
    if (NT_SUCCESS(status)) status = CreateMidiInputFifo(inputFifo, MIDI_INPUT_FIFO_SIZE, NonPagedPool);
    renderStreams = 0;
    captureStreams = 0;
    if (NT_SUCCESS(status)) {
        status = PcNewServiceGroup(&serviceGroup, nullptr);
        if (NT_SUCCESS(status) && !serviceGroup) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        if (serviceGroup) serviceGroup->Release();
        serviceGroup = nullptr;
        port->Release();
        port = nullptr;
        return status;
    }
    serviceGroup->AddRef();
    *serviceGroupOut = serviceGroup;
    port->RegisterServiceGroup(serviceGroup);
    return STATUS_SUCCESS;
}

void MidiMiniport::FlushInput() {
    if (!inputFifo.ring) return;
    inputFifo.Lock();
    inputFifo.ring->Flush();
    inputFifo.Unlock();
}

// Input that arrived while no capture stream is open is for nobody.
void MidiMiniport::Service() {
    if (InterlockedCompareExchange(&captureStreams, 0, 0) == 0) FlushInput();
}

NTSTATUS MidiMiniport::NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outer, POOL_TYPE pool, ULONG,
                                 BOOLEAN isCapture, PKSDATAFORMAT, PSERVICEGROUP* serviceGroupOut) {
    *stream = nullptr;
    *serviceGroupOut = nullptr;
    volatile LONG& count = isCapture ? captureStreams : renderStreams;
    // Counted before the stream exists, so two opens at once cannot both take the last place.
    if (InterlockedIncrement(&count) > MAX_MIDI_STREAMS) {
        InterlockedDecrement(&count);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* made = new (pool, AUDIO_POOL_TAG) MidiStream(outer);
    if (!made) {
        InterlockedDecrement(&count);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    made->AddRef();
    made->Initialize(this, cable, isCapture);
    made->AddRef();
    *stream = made;
    if (isCapture) {
        serviceGroup->AddRef();
        *serviceGroupOut = serviceGroup;
    }
    made->Release();
    return STATUS_SUCCESS;
}

NTSTATUS MidiMiniport::SendEventPacket(UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    if (!device) return STATUS_IO_DEVICE_ERROR;
    return device->TransportSendMidiEvent(header, midi0, midi1, midi2);
}
