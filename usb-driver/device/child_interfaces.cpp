// The interfaces the child audio device hands out: the transport table, whose entries run on the
// parent's FunctionDevice, and the standard bus interface with the pseudo DMA adapter.
#include "platform/kernel/dma.h"
#include "usb-driver/audio/transport_client.h"
#include "usb-driver/audio/transport_stream.h"
#include "usb-driver/device/child_audio_device.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/midi_pipes.h"

namespace {

// The cast from void* adjusts nothing, so the context must be exactly the FunctionDevice pointer
// that FillTransportInterface stores. FunctionDevice has many bases, and a pointer to one of them
// put there instead could land at the wrong offset.
FunctionDevice& Parent(PVOID context) {
    return *static_cast<FunctionDevice*>(context);
}

// Succeeds without writing through either output pointer, so what the caller had there stays.
NTSTATUS ChildQueryReserved(PVOID, PDEVICE_OBJECT, PVOID*, PVOID*) {
    return STATUS_SUCCESS;
}

NTSTATUS ChildSendMidiEvent(PVOID context, UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    return SendMidiPacket(Parent(context), header, midi0, midi1, midi2);
}

void ChildRegisterClientCallbacks(PVOID context, PVOID owner, TransportMidiInCallback midiIn,
                                  TransportNotifyCallback notify) {
    RegisterClientCallbacks(Parent(context), owner, midiIn, notify);
}

// The status is constant; the answer travels only through frames, which is passed on unchecked.
NTSTATUS ChildGetBlockSize(PVOID context, ULONG* frames) {
    GetBlockSize(Parent(context), frames);
    return STATUS_SUCCESS;
}

// Success here says only that the call was made; nothing about the rate's acceptance comes back to
// the client.
NTSTATUS ChildSetSampleRate(PVOID context, ULONG rate) {
    SetSampleRate(Parent(context), rate);
    return STATUS_SUCCESS;
}

NTSTATUS ChildSetStreamFormat(PVOID context, ULONG index, ULONG flags) {
    SetStreamFormat(Parent(context), index, flags);
    return STATUS_SUCCESS;
}

// The BOOLEAN is dropped: index and state alone reach the stream code.
void ChildSetStreamState(PVOID context, ULONG index, BOOLEAN, ULONG state) {
    SetStreamState(Parent(context), index, state);
}

ULONG ChildGetStreamPosition(PVOID context, ULONG index) {
    return GetStreamPosition(Parent(context), index);
}

ULONG ChildSetStreamBuffer(PVOID context, ULONG index, PVOID buffer, ULONG size) {
    return SetStreamBuffer(Parent(context), index, buffer, size);
}

ULONG ChildGetAudioMode(PVOID context, PVOID, ULONG* mode) {
    return GetAudioMode(Parent(context), mode);
}

// The child has no bus addresses or configuration space.
BOOLEAN ChildTranslateBusAddress(PVOID, PHYSICAL_ADDRESS, ULONG, ULONG*, PPHYSICAL_ADDRESS) {
    return FALSE;
}

// Serves as both SetBusData and GetBusData, which share this signature. The result is the number
// of bytes transferred, so 0 tells the caller that the buffer was neither read nor filled.
ULONG ChildBusData(PVOID, ULONG, PVOID, ULONG, ULONG) {
    return 0;
}

}  // namespace

// Nothing is counted for either interface. Holding one does not keep the device behind its Context
// alive, so a client has to stop calling before that device goes.
void InterfaceNoOp(PVOID) {}

// Writes the whole table without looking at the room behind it; the caller checks that first, as
// QueryTransportInterface does.
void FillTransportInterface(TransportInterface& table, FunctionDevice& parent) {
    table.Size = TRANSPORT_INTERFACE_SIZE;
    table.Version = TRANSPORT_INTERFACE_VERSION;
    table.Context = &parent;
    table.InterfaceReference = InterfaceNoOp;
    table.InterfaceDereference = InterfaceNoOp;
    table.QueryReserved = ChildQueryReserved;
    table.SendMidiEvent = ChildSendMidiEvent;
    table.RegisterClientCallbacks = ChildRegisterClientCallbacks;
    table.GetBlockSize = ChildGetBlockSize;
    table.SetSampleRate = ChildSetSampleRate;
    table.SetStreamFormat = ChildSetStreamFormat;
    table.SetStreamState = ChildSetStreamState;
    table.GetStreamPosition = ChildGetStreamPosition;
    table.SetStreamBuffer = ChildSetStreamBuffer;
    table.GetAudioMode = ChildGetAudioMode;
}

// A null type matches neither interface and ends like an unknown one.
NTSTATUS ChildAudioDevice::QueryInterfaceHandler(PIRP irp) {
    const GUID* type = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface.InterfaceType;
    if (type && *type == TransportInterfaceGuid) return QueryTransportInterface(irp);
    if (type && *type == GUID_BUS_INTERFACE_STANDARD) return QueryBusInterface(irp);
    return KeepStatusComplete(irp);
}

// Version 0 is not offered; a later version gets version 1.
NTSTATUS ChildAudioDevice::QueryTransportInterface(PIRP irp) {
    const auto& q = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    // Tested before size and pointer, so a version 0 request with a bad buffer does not end in
    // STATUS_INVALID_PARAMETER.
    if (q.Version == 0) return KeepStatusComplete(irp);
    // Size is the room the caller offers. A larger buffer is accepted, and the Size written into
    // the table tells how much of it is valid.
    if (q.Size < TRANSPORT_INTERFACE_SIZE || !q.Interface) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    FillTransportInterface(*reinterpret_cast<TransportInterface*>(q.Interface), ParentDevice());
    irp->IoStatus.Information = 0;
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// Every member is written, so a caller never finds one of its own left in the record.
NTSTATUS ChildAudioDevice::QueryBusInterface(PIRP irp) {
    const auto& q = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    // The standard version is 1, so this turns away 0, while a request for 2 is answered with a
    // version 1 record.
    if (q.Version < BUS_INTERFACE_STANDARD_VERSION) return KeepStatusComplete(irp);
    if (q.Size < sizeof(BUS_INTERFACE_STANDARD) || !q.Interface)
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    auto* bus = reinterpret_cast<PBUS_INTERFACE_STANDARD>(q.Interface);
    bus->Size = sizeof(BUS_INTERFACE_STANDARD);
    bus->Version = BUS_INTERFACE_STANDARD_VERSION;
    // The child itself, unlike the transport table's parent: PseudoGetDmaAdapter receives this
    // pointer as its context.
    bus->Context = this;
    bus->InterfaceReference = InterfaceNoOp;
    bus->InterfaceDereference = InterfaceNoOp;
    bus->TranslateBusAddress = ChildTranslateBusAddress;
    bus->GetDmaAdapter = PseudoGetDmaAdapter;
    bus->SetBusData = ChildBusData;
    bus->GetBusData = ChildBusData;
    return CompleteIrp(irp, STATUS_SUCCESS);
}
