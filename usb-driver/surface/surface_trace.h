// The diagnostic trace of the surface reports, on while DX830Diag was set at construction: one line
// for each fader, button, status bit and encoder that changed since the report last traced, and four
// test actions (STOP and FFWD send a MIDI packet, REW lights LEDs 0-47 while held, SET sets the latch).
#pragma once

class FunctionDevice;

// In the report completion, after a failed transfer too. Up to DISPATCH_LEVEL.
void TraceSurfaceReport(FunctionDevice& device);
