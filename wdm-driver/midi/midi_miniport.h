// The MIDI miniport of "Midi1" (cable 0) and "MidiC" (cable 2) and its streams: render streams encode
// bytes into USB-MIDI packets sent through the transport, capture streams read the bytes that
// DeliverMidiInput queued in the miniport's input FIFO.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/classlib/kernel_unknown.h"
#include "platform/kernel/spinlock.h"
#include "platform/portcls/portcls.h"
#include "shared/midi_packet_encoder.h"
#include "wdm-driver/adapter/forward_unknown.h"

class AdapterCommon;
class AdapterDevice;

constexpr USHORT MAX_MIDI_STREAMS = 2;  // open streams per direction
constexpr ULONG MIDI_INPUT_FIFO_SIZE = 512;

// One-byte items under their own spin lock; a byte that finds the ring full is lost.
struct MidiInputFifo {
    ItemFifo* ring = nullptr;
    KSPIN_LOCK lock = 0;
    KIRQL savedIrql = PASSIVE_LEVEL;  // from the acquisition, for the release

    void Lock() ACQUIRE(lock) { savedIrql = KeAcquireSpinLockRaiseToDpc(&lock); }
    void Unlock() RELEASE(lock) { KeReleaseSpinLock(&lock, savedIrql); }
};

NTSTATUS CreateMidiInputFifo(MidiInputFifo& fifo, ULONG capacity, POOL_TYPE pool);
void FreeMidiInputFifo(MidiInputFifo& fifo);

extern const PCFILTER_DESCRIPTOR MidiFilterDescriptor;

class MidiMiniport final : public IMiniportMidi, public KernelUnknown {
  public:
    explicit MidiMiniport(PUNKNOWN outer);
    ~MidiMiniport() override;

    FORWARD_UNKNOWN_SLOTS
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    DEFAULT_DATA_RANGE_INTERSECTION_SLOT
    NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resourceList, PPORTMIDI port,
                  PSERVICEGROUP* serviceGroupOut) override;
    void Service() override;
    NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outer, POOL_TYPE pool, ULONG pin,
                       BOOLEAN capture, PKSDATAFORMAT format, PSERVICEGROUP* serviceGroupOut) override;

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) override;

    NTSTATUS SendEventPacket(UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2);
    // The input FIFO emptied under its lock.
    void FlushInput();

    // A KSSTATE, written by the capture streams' SetState and read by DeliverMidiInput in the MIDI-in
    // completion without a lock.
    volatile LONG captureState = KSSTATE_STOP;
    PPORTMIDI port = nullptr;
    PSERVICEGROUP serviceGroup = nullptr;
    volatile LONG renderStreams = 0;  // changed by NewStream and the streams' destructors
    volatile LONG captureStreams = 0;
    AdapterDevice* device = nullptr;
    MidiInputFifo inputFifo;
    USHORT cable = 0;
    AdapterCommon* adapterCommon = nullptr;
};

NTSTATUS CreateMidiMiniport(PUNKNOWN* unknown, REFGUID clsid, PUNKNOWN outer, POOL_TYPE pool);

// Moves min(count, queued) bytes out of the miniport's FIFO; returns how many.
ULONG ReadMidiInput(MidiMiniport& miniport, PVOID buffer, ULONG count);

constexpr UCHAR MIDI_PENDING_PACKETS = 2;  // a tune request ending a SysEx completes two packets

class MidiStream final : public IMiniportMidiStream, public KernelUnknown {
  public:
    explicit MidiStream(PUNKNOWN outer);
    ~MidiStream() override;

    FORWARD_UNKNOWN_SLOTS
    NTSTATUS SetFormat(PKSDATAFORMAT format) override;
    NTSTATUS SetState(KSSTATE state) override;
    NTSTATUS Read(PVOID buffer, ULONG length, ULONG* bytesRead) override;
    NTSTATUS Write(PVOID buffer, ULONG length, ULONG* bytesWritten) override;

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) override;

    NTSTATUS Initialize(MidiMiniport* owner, ULONG cableNumber, BOOLEAN isCapture);
    // Sends the pending packets in order; the first refusal keeps it and those after it.
    NTSTATUS SendPendingPacket();

    MidiMiniport* miniport = nullptr;
    ULONG cable = 0;
    UCHAR capture = 0;
    MidiPacketEncoder encoder{};
    ULONG skipCount = 0;
    UCHAR pending = 0;  // packets refused by the transport, waiting in pendingPackets
    MidiPacket pendingPackets[MIDI_PENDING_PACKETS]{};
};
