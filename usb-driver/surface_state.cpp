#include "usb-driver/surface_state.h"

#include "platform/kernel/rtl_string.h"
#include "usb-driver/allocation.h"

SurfaceState* CreateSurfaceState(FunctionDevice& device) {
    auto* state = static_cast<SurfaceState*>(AllocateNonPaged(sizeof(SurfaceState)));
    if (!state) return nullptr;
    RtlZeroMemory(state, sizeof *state);
    state->device = &device;
    return state;
}

void FreeSurfaceState(SurfaceState* state) { FreeNonPaged(state); }

// Not implemented yet: clearing the mixer means register writes that the surface engine makes.
void ResetMixer(SurfaceState&) {}

void SetMasterFaderMode(SurfaceState& state, ULONG flag) { state.masterFaderMode = flag; }

void SetSurfaceProtocol(SurfaceState& state, ULONG protocol) { state.surfaceProtocol = protocol; }

void RequestInputSource(SurfaceState& state, bool digital) { state.digitalInputRequested = digital ? 1 : 0; }

void SetSurfaceActive(SurfaceState& state, bool active) { state.active = active ? 1 : 0; }
