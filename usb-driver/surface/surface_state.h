// The control-surface, monitor-mixer and register-shadow state of a started device: what the surface
// shows and what the hardware monitor mixes, the input source and rate with their pending switches,
// the digital output's channel status and the shadow of the control register. One per function
// device, made at its first start and freed with its device object; a power-down keeps it.
//
// The record has no lock but the host SysEx parser's, which only keeps two senders from interleaving
// inside one frame. The report completion changes it at DISPATCH_LEVEL while request handlers
// and transport calls change it at PASSIVE_LEVEL; every member is loaded and stored whole, and a
// request crosses to the report processor as a value stored before its flag is published.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/spinlock.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

constexpr UCHAR MONITOR_CHANNELS = 4;
constexpr UCHAR STARTUP_IGNORED_REPORTS = 10;  // reports ignored after creation
constexpr ULONG SURFACE_PROTOCOL_NATIVE = 0;
constexpr ULONG SURFACE_PROTOCOL_EMULATION = 1;
constexpr ULONG MASTER_FADER_SETS_OUTPUT = 1;  // any other mode leaves the output at unity
constexpr ULONG LOCK_LOCKED = 1;               // lockState; 0 is "not yet evaluated"
constexpr ULONG LOCK_UNLOCKED = 2;
constexpr ULONG DEVICE_STATUS_MIX_BYTES = 18;  // what GetMonitorMix fills
constexpr ULONG CHANNEL_STATUS_BYTES = 24;
constexpr ULONG LED_BYTES = 7;  // LED n is bit n % 8 of byte n / 8

constexpr UCHAR CREATED_MONITOR_LEVEL = 192;
constexpr UCHAR CREATED_MONITOR_PAN = 128;
constexpr USHORT RATE_44K1 = 44100;
constexpr USHORT RATE_48K = 48000;

using SharedByte = LocklessField<UCHAR>;

struct SurfaceState {
    FunctionDevice* device;  // set once, before anything else sees the record

    SharedByte hostTransportLamp[4];  // REW, FFWD, PLAY, RECORD as the host last set them
    SharedByte monMode;               // surface controls edit the input-monitor mix
    SharedByte hostNullLamp;          // host's NULL lamp, shown outside MON mode
    SharedByte hostLamp24;
    SharedByte nullLatch;  // NULL latch of MON mode
    LocklessField<ULONG> surfaceProtocol;
    LocklessField<ULONG> masterFaderMode;
    SharedByte hostSysexIndex GUARDED_BY(hostSysexLock);  // host SysEx frame being parsed
    SharedByte hostSysexData[6] GUARDED_BY(hostSysexLock);
    SharedByte hostSelLamp[8];   // LEDs 0-7
    SharedByte hostRow2Lamp[8];  // LEDs 8-15
    SharedByte hostMuteLamp[8];  // LEDs 16-23
    SharedByte hostLamp44[4];    // LEDs 44-47
    SharedByte hostLamp40;
    SharedByte hostLamp41[3];    // LEDs 41-43
    SharedByte hostBandLamp[4];  // HI, HIMID, LOMID, LO
    SharedByte hostLamp26;
    SharedByte hostLamp27;
    SharedByte resendAll;
    SharedByte resendFaders;
    SharedByte surfaceActive;
    SharedByte lastFader[9];  // report bytes 0-8 as last processed
    SharedByte selHeld[4];
    SharedByte lastButtons[7];  // report bytes 9-15
    SharedByte lastEncoder[5];  // report bytes 16-20
    SharedByte masterPosition;  // fader-law index
    LocklessField<SHORT> rampLevel;
    SharedByte rampState;
    SharedByte monSelect[MONITOR_CHANNELS];  // one-hot, for pan editing in MON mode
    SharedByte pendingLevel[MONITOR_CHANNELS];
    SharedByte pendingPan[MONITOR_CHANNELS];
    SharedByte pendingMute[MONITOR_CHANNELS];
    SharedByte level[MONITOR_CHANNELS];  // fader-law index
    SharedByte pan[MONITOR_CHANNELS];    // 0 full left .. 255 full right
    SharedByte mute[MONITOR_CHANNELS];
    LocklessField<USHORT> sampleRate;
    SharedByte wordLength24;
    SharedByte digitalInput;
    SharedByte digitalStatus;  // debounced: bit 0 INACTIVE, 1 BIT, 2 SLIP
    SharedByte statusReserved;
    SharedByte rate48k;
    SharedByte bandSelect[4];  // one-hot HI, HIMID, LOMID, LO
    SharedByte channelStatus[CHANNEL_STATUS_BYTES];
    SharedByte controlShadow;  // the last REG_CONTROL value written
    SharedByte ledRefresh;
    SharedByte ledOn[LED_BYTES];
    SharedByte ledBlink[LED_BYTES];
    LocklessField<USHORT> reportCount;
    SharedByte blinkPhase;
    LocklessField<ULONG> lockState;
    SharedByte statusAccum;
    SharedByte statusHold;
    SharedByte lastStatus;
    SharedByte changed;  // notify at the end of the next processed report
    SharedByte inputSwitchRequest;
    SharedByte requestedInput;  // 0 analog, 1 digital
    SharedByte rateRequest;
    SharedByte requestedRate48k;
    SharedByte emulationShift;
    SharedByte startupCountdown;
    KSPIN_LOCK hostSysexLock;  // hostSysexIndex and hostSysexData between senders
};

struct SurfaceMembers {
    SurfaceState* surface = nullptr;  // set once a start got past the configuration selection
};

// Zeroed non-paged memory with the creation values and the back pointer; null when there is no
// memory. Both PASSIVE_LEVEL.
SurfaceState* CreateSurfaceState(FunctionDevice& device);
void FreeSurfaceState(SurfaceState* state);  // ignores null

// The rest never blocks and may be called at any IRQL up to DISPATCH_LEVEL.

// The switch itself happens at the next processed report, through the ramp.
void RequestInputSource(SurfaceState& state, UCHAR digital);
UCHAR IsDigitalInput(const SurfaceState& state);
// Readers see the rate at once; REG_CONTROL follows at the next processed report.
void RequestSampleRate(SurfaceState& state, UCHAR is48k);
USHORT GetSampleRate(const SurfaceState& state);
// The rate measured on the digital input; taken only while that input is selected, but the change
// is signalled in every case.
void FollowInputRate(SurfaceState& state, USHORT rate);

// Applied by the next processed report; channels above 3 are ignored.
void SetPendingMonitorLevel(SurfaceState& state, UCHAR channel, UCHAR value);
void SetPendingMonitorPan(SurfaceState& state, UCHAR channel, UCHAR value);
void SetPendingMonitorMute(SurfaceState& state, UCHAR channel, UCHAR value);

// Both ask the running surface for a full resend.
void SetMasterFaderMode(SurfaceState& state, ULONG mode);
ULONG GetMasterFaderMode(const SurfaceState& state);
void SetSurfaceProtocol(SurfaceState& state, ULONG protocol);
ULONG GetSurfaceProtocol(const SurfaceState& state);

// The DeviceStatus bytes: levels, pans, mutes, the rate (little-endian), word length, digital input,
// digital status and the reserved byte.
void GetMonitorMix(const SurfaceState& state, void* destination);  // DEVICE_STATUS_MIX_BYTES
void RequestStateNotify(SurfaceState& state);
void SetSurfaceActive(SurfaceState& state, UCHAR active);
// Rewrites the channel status and signals the change.
void SetWordLength24(SurfaceState& state, UCHAR on);
