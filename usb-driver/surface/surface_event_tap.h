// A copy of the last surface events of each surface state, kept beside their delivery so that the
// diagnostics can show what the surface sent whether or not a MIDI client listens.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

constexpr ULONG SURFACE_EVENT_TAP_CAPACITY = 256;  // the oldest go first beyond it

// Up to DISPATCH_LEVEL; takes only the tap's spin lock.
void TapSurfaceEvent(const SurfaceState& state, ULONG event);
// Moves up to capacity of the state's events, oldest first, into events; returns how many. Events
// of other states met on the way are dropped.
ULONG TakeTappedSurfaceEvents(const SurfaceState& state, ULONG* events, ULONG capacity);
