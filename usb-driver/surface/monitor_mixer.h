// The hardware input-monitor mix and the output level as the device receives them: the gain of one
// monitor channel from its level, pan and mute and a master index, the ASIO host's direct-monitor
// gain, the ramp that fades monitor and output around an input-source switch, and the start-up reset.
// All of it runs at up to DISPATCH_LEVEL and never blocks; every gain goes out as one GainWrite.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

constexpr SHORT SWITCH_RAMP_STEP = 4;            // fader-law index change per processed report
constexpr UCHAR SWITCH_STATUS_HOLD_REPORTS = 2;  // digital status discarded after a switch
constexpr UCHAR FADER_TOP = 255;

// SurfaceState::rampState
constexpr UCHAR RAMP_FADE_DOWN = 0;
constexpr UCHAR RAMP_APPLY = 1;
constexpr UCHAR RAMP_FADE_UP = 2;
constexpr UCHAR RAMP_IDLE = 3;

// Gains 0 to 0x7FFF on each side; unity level and master give 0x7FFF at a full pan.
void SendMonitorGain(SurfaceState& state, UCHAR channel, UCHAR master);
// The fader-law index of the output level: the master position when the master fader sets the
// output, else the top (unity).
UCHAR OutputLevelIndex(const SurfaceState& state);
void SendOutputLevel(SurfaceState& state, UCHAR index);
// On the ASIO scales: gain 0x20000000 is 0 dB, pan 0 left to 0x7FFFFFFF right (above is right too).
// It stays on the device until the surface engine writes the same channel again; the live mix is
// not changed. Only the four monitor channels are written.
void SetDirectMonitorGain(SurfaceState& state, UCHAR channel, ULONG gain, ULONG pan);

// Takes a pending input-source request and starts the ramp from the current output index; false
// when none was pending. A request during a ramp starts it again from the top.
bool StartRequestedSwitchRamp(SurfaceState& state);
// One step a processed report while the ramp is not idle: fade down, apply the switch, fade up.
// True on the step that applied it, when the input lamps change.
bool StepSwitchRamp(SurfaceState& state);

// The start-up sequence: REG_CONTROL, master at the top, the four monitor gains, the output at
// unity, the LEDs. Leaves the master-fader mode at 0 for the start to set.
void ResetMixer(SurfaceState& state);
