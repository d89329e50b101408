// The control-surface, monitor-mixer and register-shadow state of a started device, and the calls the
// start makes on it. Not implemented yet beyond its life (made at start, freed with the device
// object) and the values the start hands it: no surface engine works on them.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

struct SurfaceState {
    FunctionDevice* device;  // back to the owner
    ULONG masterFaderMode;   // as the start set it
    ULONG surfaceProtocol;
    UCHAR digitalInputRequested;
    UCHAR active;
};

struct SurfaceMembers {
    SurfaceState* surface = nullptr;  // set once a start got past the configuration selection
};

// Non-paged and zeroed, with its back pointer; null when there is no memory.
SurfaceState* CreateSurfaceState(FunctionDevice& device);
void FreeSurfaceState(SurfaceState* state);  // ignores null

// The start's requests; each only records its value until the surface engine exists.
void ResetMixer(SurfaceState& state);
void SetMasterFaderMode(SurfaceState& state, ULONG flag);
void SetSurfaceProtocol(SurfaceState& state, ULONG protocol);
void RequestInputSource(SurfaceState& state, bool digital);
void SetSurfaceActive(SurfaceState& state, bool active);
