// Hands one control-surface event to the MIDI clients: the outside client's port, then the
// transport client's MIDI-in callback when one is registered. Not implemented yet: neither client
// exists, so every event is dropped, as it is when nobody is registered.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

// event: one MidiEventWord, valid only during the call. Up to DISPATCH_LEVEL.
void PostSurfaceMidiEvent(SurfaceState& state, const ULONG* event);
