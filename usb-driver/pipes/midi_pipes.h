// The MIDI pipes. MIDI out: every USB-MIDI event packet goes to the device as its own 4-byte transfer
// on endpoint 0x06, in a context taken from a pool of 64; packets of the surface's cable go to the
// host lamp command parser instead. MIDI in: eight 64-byte reads stay submitted on endpoint 0x86, and
// every 4-byte packet they bring is handed to the MIDI clients.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "shared/midi_event_word.h"

class FunctionDevice;
struct TransferContext;

constexpr ULONG MIDI_OUT_CONTEXTS = 64;   // transfers in flight at most, and the room of the pool
constexpr ULONG MIDI_IN_READS = 8;        // reads kept submitted
constexpr ULONG MIDI_IN_READ_BYTES = 64;  // buffer and transfer length of one read
constexpr ULONG MIDI_IN_TAP_CAPACITY = 256;

struct MidiPipeMembers {
    ItemFifo* midiOutPool = nullptr;         // free MIDI-out contexts; null until made and after the removal
    KSPIN_LOCK midiOutLock = 0;              // every access to the pool and to the pointer itself
    TransferContext* midiInReads = nullptr;  // chained through link
    // A copy of the last received events, oldest first, for the diagnostics.
    KSPIN_LOCK midiInTapLock = 0;
    MidiEventWord midiInTap[MIDI_IN_TAP_CAPACITY] GUARDED_BY(midiInTapLock) = {};
    ULONG midiInTapFirst GUARDED_BY(midiInTapLock) = 0;
    ULONG midiInTapCount GUARDED_BY(midiInTapLock) = 0;
};

// Makes the pool and its 64 contexts; STATUS_INSUFFICIENT_RESOURCES leaves the ones made in use.
// PASSIVE_LEVEL.
NTSTATUS CreateMidiOutPool(FunctionDevice& device);
// Routes one packet: cable 2 to the lamp parser (STATUS_SUCCESS whatever it did), every other cable to
// the device. STATUS_IO_DEVICE_ERROR when no context is free or the pool is gone; the packet is
// dropped. Up to DISPATCH_LEVEL, from several callers at once.
NTSTATUS SendMidiPacket(FunctionDevice& device, UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2);
NTSTATUS OnMidiOutComplete(FunctionDevice& device, PIRP irp, TransferContext& context);
// Frees the pool and the contexts in it; the caller has waited out every transfer in flight.
void DestroyMidiOutPool(FunctionDevice& device);
ULONG MidiOutContextsFree(FunctionDevice& device);

// Makes and submits the eight reads; STATUS_INSUFFICIENT_RESOURCES leaves the ones made running.
NTSTATUS StartMidiInReads(FunctionDevice& device);
NTSTATUS SubmitMidiInRead(FunctionDevice& device, TransferContext& context);
NTSTATUS OnMidiInComplete(FunctionDevice& device, PIRP irp, TransferContext& context);
// Every read again, the retired ones too; after the pipes were reset at power-up.
void ResubmitMidiInReads(FunctionDevice& device);
// Frees the reads; the caller has waited out every read in flight.
void DestroyMidiInReads(FunctionDevice& device);
ULONG MidiInReadCount(FunctionDevice& device);

// Moves up to capacity of the received events, oldest first, into events; returns how many.
ULONG TakeTappedMidiInEvents(FunctionDevice& device, MidiEventWord* events, ULONG capacity);
