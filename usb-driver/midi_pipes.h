// The MIDI pipes: the pool of MIDI-out contexts (endpoint 0x06) and the MIDI-in reads (0x86) that the
// start makes and the removal frees. Not implemented yet: nothing is made and no read runs.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/kernel/spinlock.h"

class FunctionDevice;

struct MidiPipeMembers {
    ItemFifo* midiOutPool = nullptr;  // free MIDI-out contexts
};

NTSTATUS CreateMidiOutPool(FunctionDevice& device);
NTSTATUS StartMidiInReads(FunctionDevice& device);
void DestroyMidiInReads(FunctionDevice& device);
void DestroyMidiOutPool(FunctionDevice& device);
