// Surprise removal and removal of the function device: the pipes stop, the transfers in flight drain,
// and the removal frees everything the start made.
#pragma once

class FunctionDevice;

// Aborts the report, MIDI-out, MIDI-in and register pipes and waits until no request but the one being
// handled is in flight; transfers still out after a second are aborted with the isochronous pipes, and
// after another second it goes on. PASSIVE_LEVEL.
void StopTransfers(FunctionDevice& device);
