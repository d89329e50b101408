// The emulation protocol's part of the report translation: an eight-strip layout reached from the
// four faders, SEL1-4 and MUTE1-4 through the shift that BANKL and BANKR toggle, and DATA speaking
// for the strips whose SEL is held. Everything else sends as the native protocol, or nothing.
// Called from the report processor only, at up to DISPATCH_LEVEL; sends its events at once.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

// The controller of fader 0-3 under the current shift.
UCHAR EmulationFaderController(const SurfaceState& state, ULONG fader);

// Report bytes 12 and 13 outside MON mode: changed are the bits that changed, now the byte as it
// stands. SEL1-4 also keep selHeld; the buttons 5-8 send nothing.
void EmulationSelButtons(SurfaceState& state, UCHAR changed, UCHAR now);
void EmulationMuteButtons(SurfaceState& state, UCHAR changed, UCHAR now);

// Report byte 10's BANKL and BANKR, in and out of MON mode; BANKL alone when both changed. True when
// the shift changed, so the LEDs must show it.
bool EmulationBankButtons(SurfaceState& state, UCHAR changed, UCHAR now);

// DATA outside MON mode, with its signed steps (0 for a resend).
void EmulationData(SurfaceState& state, int steps);
