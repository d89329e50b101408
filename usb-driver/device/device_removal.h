// Surprise removal and removal of the function device: the pipes stop, the transfers in flight drain,
// and the removal frees everything the start made.
#pragma once

class FunctionDevice;

// Aborts the report, MIDI-out, MIDI-in and register pipes and waits, without a time limit, until no
// request but the one being handled is in flight. PASSIVE_LEVEL.
void StopTransfers(FunctionDevice& device);
