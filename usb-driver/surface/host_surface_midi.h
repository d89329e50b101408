// The host's lamp commands for the control surface: system-exclusive frames sent to the surface's
// cable, F0, maker ID, 00, 12, command, two arguments, then any status byte. They never reach the
// device as MIDI; the parser stores the lamps they carry and asks the next processed report for an
// LED refresh. Malformed frames and every other message on the cable are dropped silently.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

// This driver's one-byte manufacturer ID in the frame header (the non-commercial ID).
constexpr UCHAR SURFACE_SYSEX_MAKER_ID = 0x7D;

// The command byte; a and b are the two arguments, "on" means non-zero.
enum LampCommand : UCHAR {
    LAMP_CMD_TRANSPORT = 1,  // a: native controller of REW, FFWD, PLAY or RECORD; b: on
    LAMP_CMD_MUTE,           // a: strip 0-7; b: on
    LAMP_CMD_SEL,            // a: strip 0-7; b: on
    LAMP_CMD_ROW2,           // a: strip 0-7; b: on
    LAMP_CMD_NULL,           // a: on
    LAMP_CMD_LED24,
    LAMP_CMD_LED26,
    LAMP_CMD_LED27,
    LAMP_CMD_BAND_HI,
    LAMP_CMD_BAND_HIMID,
    LAMP_CMD_BAND_LOMID,
    LAMP_CMD_BAND_LO,
    LAMP_CMD_LED44,          // a: 0-3; b: on
    LAMP_CMD_LED41,          // a: 0-2; b: on
    LAMP_CMD_LED40,          // a: on
    LAMP_CMD_RESEND_FADERS,  // the next processed report sends every fader again
};

// One USB-MIDI event packet of the surface's cable (a MidiEventWord: header with cable and code
// index, then three MIDI bytes), in the order the host sent them. Senders may overlap: one spin lock
// keeps a frame from interleaving with another. Up to DISPATCH_LEVEL.
void ParseHostSurfaceMidi(SurfaceState& state, ULONG event);
