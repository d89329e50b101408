#include "usb-driver/surface/monitor_mixer.h"

#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/gain_law.h"
#include "usb-driver/surface/leds.h"
#include "usb-driver/surface/surface_state.h"

namespace {

constexpr ULONG MONITOR_PRODUCT_LIMIT = 0x3FFFFFFF;  // keeps a side at 0x7FFF after the shift by 15
constexpr ULONG DIRECT_PRODUCT_LIMIT = 0x1FFFFFFF;   // the same after the shift by 14
constexpr ULONG PAN_INDEX_SHIFT = 23;                // the ASIO pan scale onto the table

ULONG Min(ULONG a, ULONG b) {
    return a < b ? a : b;
}

USHORT Side(ULONG panGain, ULONG gain, ULONG limit, unsigned shift) {
    return static_cast<USHORT>(Min(panGain * gain, limit) >> shift);
}

// The output and the four channels at one ramp index; no channel goes above its master position.
void SendRampLevels(SurfaceState& state, SHORT rampLevel) {
    const auto index = static_cast<UCHAR>(rampLevel);
    SendOutputLevel(state, index);
    const UCHAR master = state.masterPosition;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) SendMonitorGain(state, c, master < index ? master : index);
}

void ApplyRequestedInput(SurfaceState& state) {
    const UCHAR digital = state.requestedInput;
    state.digitalInput.Publish(digital);
    const UCHAR others = state.controlShadow & static_cast<UCHAR>(~CONTROL_DIGITAL_INPUT);
    state.controlShadow = digital ? others | CONTROL_DIGITAL_INPUT : others;
    SendControlRegister(state);
    // Either source starts at the selected rate; a measured digital rate follows from capture.
    state.sampleRate.Publish(state.rate48k ? RATE_48K : RATE_44K1);
    state.lockState = LOCK_LOCKED;
    state.statusAccum = 0;
    state.statusHold = SWITCH_STATUS_HOLD_REPORTS;
    state.changed = 1;
}

}  // namespace

void SendMonitorGain(SurfaceState& state, UCHAR channel, UCHAR master) {
    if (channel >= MONITOR_CHANNELS) return;
    ULONG gain = ((FaderGain(state.level[channel]) >> 1) * (FaderGain(master) >> 1)) >> 15;
    if (state.mute[channel]) gain = 0;
    const UCHAR pan = state.pan[channel];
    SendGainWrite(state, channel, Side(PanGain(pan), gain, MONITOR_PRODUCT_LIMIT, 15),
                  Side(PanGain(static_cast<UCHAR>(FADER_TOP - pan)), gain, MONITOR_PRODUCT_LIMIT, 15));
}

UCHAR OutputLevelIndex(const SurfaceState& state) {
    return state.masterFaderMode.Acquire() == MASTER_FADER_SETS_OUTPUT ? state.masterPosition : FADER_TOP;
}

void SendOutputLevel(SurfaceState& state, UCHAR index) {
    const auto level = static_cast<USHORT>(FaderGain(index) >> 2);
    SendGainWrite(state, GAIN_GROUP_OUTPUT, level, level);
}

// A group above the monitor channels would be the output level, or a register of the device that a
// user-mode request must not reach.
void SetDirectMonitorGain(SurfaceState& state, UCHAR channel, ULONG gain, ULONG pan) {
    if (channel >= MONITOR_CHANNELS) return;
    const ULONG scaled = ((gain >> 16) * FaderGain(OutputLevelIndex(state))) >> 15;
    const auto index = static_cast<UCHAR>(Min(pan >> PAN_INDEX_SHIFT, FADER_TOP));
    SendGainWrite(state, channel, Side(PanGain(index), scaled, DIRECT_PRODUCT_LIMIT, 14),
                  Side(PanGain(static_cast<UCHAR>(FADER_TOP - index)), scaled, DIRECT_PRODUCT_LIMIT, 14));
}

bool StartRequestedSwitchRamp(SurfaceState& state) {
    if (!state.inputSwitchRequest.Take()) return false;
    state.rampState = RAMP_FADE_DOWN;
    state.rampLevel = OutputLevelIndex(state);
    return true;
}

bool StepSwitchRamp(SurfaceState& state) {
    SHORT level = state.rampLevel;
    switch (state.rampState) {
        case RAMP_FADE_DOWN:
            if (level > 0) level = static_cast<SHORT>(level - SWITCH_RAMP_STEP);
            if (level <= 0) {
                level = 0;
                state.rampState = RAMP_APPLY;
            }
            break;
        case RAMP_APPLY:
            ApplyRequestedInput(state);
            state.rampState = RAMP_FADE_UP;
            return true;
        case RAMP_FADE_UP: {
            // Read at every step: the master fader may move while the ramp rises.
            const SHORT target = OutputLevelIndex(state);
            if (level < target) level = static_cast<SHORT>(level + SWITCH_RAMP_STEP);
            if (level >= target) {
                level = target;
                state.rampState = RAMP_IDLE;
            }
            break;
        }
        default: return false;
    }
    state.rampLevel = level;
    SendRampLevels(state, level);
    return false;
}

void ResetMixer(SurfaceState& state) {
    state.controlShadow = CONTROL_RESET_DONE;
    SendControlRegister(state);
    state.masterPosition = FADER_TOP;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) SendMonitorGain(state, c, FADER_TOP);
    state.masterFaderMode.Publish(0);
    SendOutputLevel(state, FADER_TOP);
    RefreshLeds(state);
}
