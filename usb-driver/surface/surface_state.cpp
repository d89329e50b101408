#include "usb-driver/surface/surface_state.h"

#include <new>

#include "platform/kernel/rtl_string.h"
#include "usb-driver/surface/channel_status.h"
#include "usb-driver/surface/surface_notify.h"
#include "usb-driver/transfer/allocation.h"

namespace {

constexpr UCHAR BAND_LO = 3;  // selected at creation, on the surface and in the host's lamps

void PublishPending(SharedByte (&pending)[MONITOR_CHANNELS], UCHAR channel, UCHAR value) {
    if (channel < MONITOR_CHANNELS) pending[channel].Publish(value);
}

}  // namespace

SurfaceState* CreateSurfaceState(FunctionDevice& device) {
    void* memory = AllocateNonPaged(sizeof(SurfaceState));
    if (!memory) return nullptr;
    RtlZeroMemory(memory, sizeof(SurfaceState));
    auto* state = new (memory) SurfaceState;
    state->device = &device;
    KeInitializeSpinLock(&state->hostSysexLock);
    state->hostBandLamp[BAND_LO] = 1;
    state->bandSelect[BAND_LO] = 1;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        state->pendingLevel[c] = CREATED_MONITOR_LEVEL;
        state->pendingPan[c] = CREATED_MONITOR_PAN;
        state->level[c] = CREATED_MONITOR_LEVEL;
        state->pan[c] = CREATED_MONITOR_PAN;
    }
    state->sampleRate = RATE_44K1;
    state->wordLength24 = 1;
    state->blinkPhase = 1;
    state->startupCountdown = STARTUP_IGNORED_REPORTS;
    return state;
}

void FreeSurfaceState(SurfaceState* state) {
    if (!state) return;
    state->~SurfaceState();
    FreeNonPaged(state);
}

void RequestInputSource(SurfaceState& state, UCHAR digital) {
    state.requestedInput = digital ? 1 : 0;
    state.inputSwitchRequest.Publish(1);
}

UCHAR IsDigitalInput(const SurfaceState& state) {
    return state.digitalInput.Acquire();
}

void RequestSampleRate(SurfaceState& state, UCHAR is48k) {
    const UCHAR on = is48k ? 1 : 0;
    state.sampleRate.Publish(on ? RATE_48K : RATE_44K1);
    state.rate48k.Publish(on);
    state.requestedRate48k = on;
    state.rateRequest.Publish(1);
}

USHORT GetSampleRate(const SurfaceState& state) {
    return state.sampleRate.Acquire();
}

void FollowInputRate(SurfaceState& state, USHORT rate) {
    if (state.digitalInput.Acquire()) state.sampleRate.Publish(rate);
    NotifySurfaceChange(state);
}

void SetPendingMonitorLevel(SurfaceState& state, UCHAR channel, UCHAR value) {
    PublishPending(state.pendingLevel, channel, value);
}

void SetPendingMonitorPan(SurfaceState& state, UCHAR channel, UCHAR value) {
    PublishPending(state.pendingPan, channel, value);
}

void SetPendingMonitorMute(SurfaceState& state, UCHAR channel, UCHAR value) {
    PublishPending(state.pendingMute, channel, value);
}

// Before the surface runs there is nothing to resend: its first report sends everything anyway.
void SetMasterFaderMode(SurfaceState& state, ULONG mode) {
    state.masterFaderMode.Publish(mode);
    if (state.surfaceActive.Acquire()) state.resendAll.Publish(1);
}

ULONG GetMasterFaderMode(const SurfaceState& state) {
    return state.masterFaderMode.Acquire();
}

void SetSurfaceProtocol(SurfaceState& state, ULONG protocol) {
    state.surfaceProtocol.Publish(protocol);
    if (state.surfaceActive.Acquire()) state.resendAll.Publish(1);
}

ULONG GetSurfaceProtocol(const SurfaceState& state) {
    return state.surfaceProtocol.Acquire();
}

void GetMonitorMix(const SurfaceState& state, void* destination) {
    auto* out = static_cast<UCHAR*>(destination);
    for (const auto* row : {state.level, state.pan, state.mute})
        for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) *out++ = row[c].Acquire();
    const USHORT rate = state.sampleRate.Acquire();
    *out++ = static_cast<UCHAR>(rate & 0xFF);
    *out++ = static_cast<UCHAR>(rate >> 8);
    *out++ = state.wordLength24.Acquire();
    *out++ = state.digitalInput.Acquire();
    *out++ = state.digitalStatus.Acquire();
    *out = state.statusReserved.Acquire();
}

void RequestStateNotify(SurfaceState& state) {
    state.changed.Publish(1);
}

void SetSurfaceActive(SurfaceState& state, UCHAR active) {
    state.surfaceActive.Publish(active);
}

void SetWordLength24(SurfaceState& state, UCHAR on) {
    state.wordLength24.Publish(on != 0 ? 1 : 0);
    SendChannelStatus(state);
    NotifySurfaceChange(state);
}
