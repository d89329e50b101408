// The 21-byte report of the control surface, as it arrives on endpoint 0x84, and its translation:
// each processed report becomes the surface's MIDI events, the MON-mode edits of the monitor mix, the
// requests of the panel and the host applied, the digital-input lock state and the LED refreshes.
#pragma once

#include "platform/kernel/ntdef.h"
#include "usb-driver/surface/surface_report_layout.h"

struct SurfaceState;

// Called for every report of a transfer that succeeded. The length is not consulted: the 21 bytes are
// always there. Allocates nothing and never waits; up to DISPATCH_LEVEL.
void ProcessSurfaceReport(SurfaceState& state, const UCHAR* report, ULONG length);
