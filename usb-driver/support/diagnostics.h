// The driver-wide diagnostics: the trace channel every line of the driver goes through, and the
// switch that turns on the surface and MIDI-in traces.
#pragma once

#include "platform/classlib/trace_channel.h"

// Lines begin with "DX-610 : ". Set up while the module loads and closed when it unloads.
extern TraceChannel g_trace;

// DX830Diag under the services root's DbgMsg key, read when a device is constructed.
extern UCHAR g_diagEnabled;

// Reads the switch into g_diagEnabled; leaves it as it is when the value cannot be read.
void ReadDiagnosticSwitch();
