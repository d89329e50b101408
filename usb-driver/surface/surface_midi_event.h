// Hands one control-surface event to the MIDI clients: the outside client's port,
// then the transport client's MIDI-in callback when one is registered; the diagnostics' tap keeps a
// copy.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

// event: one MidiEventWord, valid only during the call. Up to DISPATCH_LEVEL.
void PostSurfaceMidiEvent(SurfaceState& state, const ULONG* event);

// A control change on MIDI channel 16 of the surface's cable; NO_CONTROLLER sends nothing.
void SendSurfaceControlChange(SurfaceState& state, UCHAR controller, UCHAR value);
