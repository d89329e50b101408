// The 56 LEDs of the control surface: which lamp each one is, how the surface state lights them in
// either protocol and in MON mode, the blink, and their seven registers. LED n is bit n % 8 of
// ledOn[n / 8], and ledOn[k] is the value of register REG_LED_FIRST + k. A set ledBlink bit makes the
// LED blink: its ledOn bit then carries the current blink phase.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

constexpr USHORT LED_COUNT = 56;
constexpr USHORT BLINK_PERIOD_REPORTS = 30;  // processed reports per blink phase

// The lamps the driver ties to a control. 35 is never computed, 24 and 40-47 are the host's only,
// and 48-55 (register 31) are never lit by the driver.
constexpr UCHAR LED_SEL_FIRST = 0;    // SEL1-SEL8
constexpr UCHAR LED_ROW2_FIRST = 8;   // the strips' second lamp row
constexpr UCHAR LED_MUTE_FIRST = 16;  // MUTE1-MUTE8
constexpr UCHAR LED_HOST_24 = 24;
constexpr UCHAR LED_MON = 25;
constexpr UCHAR LED_SHIFT_OFF = 26;  // the shift pair of the emulation protocol
constexpr UCHAR LED_SHIFT_ON = 27;
constexpr UCHAR LED_REW = 28;  // then FFWD, PLAY, RECORD
constexpr UCHAR LED_ANALOG = 32;
constexpr UCHAR LED_DIGITAL = 33;
constexpr UCHAR LED_NULL = 34;
constexpr UCHAR LED_LO = 36;  // then LOMID, HIMID, HI
constexpr UCHAR LED_HI = 39;
constexpr UCHAR LED_HOST_40 = 40;
constexpr UCHAR LED_HOST_41 = 41;  // 41-43
constexpr UCHAR LED_HOST_44 = 44;  // 44-47

// SetLedBit modes; any other non-zero mode is on.
constexpr ULONG LED_MODE_OFF = 0;
constexpr ULONG LED_MODE_ON = 1;
constexpr ULONG LED_MODE_BLINK = 2;

// Every function runs at up to DISPATCH_LEVEL and sends, when it sends, one 14-byte transfer that
// carries a whole snapshot of the seven LED bytes, so overlapping refreshes only reorder snapshots.

// The seven LED registers from ledOn as it stands.
void SendLedRegisters(SurfaceState& state);
// One LED, 0-55 (others are ignored); nothing is sent.
void SetLedBit(SurfaceState& state, USHORT led, ULONG mode);
// Recomputes the LEDs the surface state decides, leaves the others as they are, and sends all seven.
void RefreshLeds(SurfaceState& state);
// Counts one processed report; every BLINK_PERIOD_REPORTS it toggles the blink phase and returns
// true, when the LEDs must be refreshed to show it.
bool CountReportForBlink(SurfaceState& state);
