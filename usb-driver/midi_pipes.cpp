#include "usb-driver/midi_pipes.h"

// Not implemented yet: the MIDI-out pool and the MIDI-in reads.
NTSTATUS CreateMidiOutPool(FunctionDevice&) { return STATUS_SUCCESS; }

NTSTATUS StartMidiInReads(FunctionDevice&) { return STATUS_SUCCESS; }

void DestroyMidiInReads(FunctionDevice&) {}

void DestroyMidiOutPool(FunctionDevice&) {}
