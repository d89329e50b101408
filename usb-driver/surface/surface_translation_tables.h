// The surface's controls as data: which report byte and bit each one is, and the controller number
// that the native protocol sends for it. Every surface event is a control change on MIDI channel 16
// of the surface's virtual cable.
#pragma once

#include "platform/kernel/ntdef.h"
#include "shared/midi_event_word.h"
#include "usb-driver/surface/surface_report_layout.h"

constexpr ULONG CIN_CONTROL_CHANGE = 0xB;
constexpr UCHAR SURFACE_CC_STATUS = 0xBF;  // control change, MIDI channel 16
constexpr UCHAR NO_CONTROLLER = 0xFF;      // the bit sends nothing in the native protocol

constexpr UCHAR BUTTON_DOWN_VALUE = 127;
constexpr UCHAR BUTTON_UP_VALUE = 0;
constexpr UCHAR MIDI_DATA_MASK = 0x7F;  // an encoder's steps in 7-bit two's complement

// The MidiEventWord: cable, code index number, status, controller, value.
constexpr ULONG SurfaceControlChange(UCHAR controller, UCHAR value) {
    return SURFACE_MIDI_CABLE << 28 | CIN_CONTROL_CHANGE << 24 | ULONG{SURFACE_CC_STATUS} << 16 |
           ULONG{controller} << 8 | value;
}

// Faders 1-4 (report bytes 0-3) and the master fader (byte 8), in the order a report handles them.
struct FaderControl {
    UCHAR reportByte;
    UCHAR controller;
};
extern const FaderControl FADER_CONTROLS[REPORT_FADER_COUNT + 1];

// Native controllers of the button bytes 9-15 by bit; the status byte 14 has none.
extern const UCHAR BUTTON_CONTROLLERS[REPORT_BUTTON_BYTES][8];

// GAIN, FREQ, Q, PAN, DATA (report bytes 16-20).
extern const UCHAR ENCODER_CONTROLLERS[REPORT_ENCODER_COUNT];

// The native controller of bit 0-7 of a button byte, or NO_CONTROLLER.
inline UCHAR ButtonController(ULONG reportByte, unsigned bit) {
    return BUTTON_CONTROLLERS[reportByte - REPORT_BUTTON_FIRST][bit];
}

// The emulation protocol's eight strips on the four physical ones: strips 1-4 with the shift off,
// 5-8 with it on. SEL5-8 and MUTE5-8 have no strip there.
struct EmulationLayer {
    UCHAR fader[REPORT_FADER_COUNT];
    UCHAR sel[REPORT_FADER_COUNT];
    UCHAR mute[REPORT_FADER_COUNT];
};
extern const EmulationLayer EMULATION_LAYERS[2];  // by shift off, on

constexpr UCHAR EMULATION_DATA_WITH_SEL = 77;  // DATA while a SEL of the strips is held

// What BANKL or BANKR going down or up does to the shift: the event it sends (NO_CONTROLLER for
// none) and the shift it leaves.
struct ShiftStep {
    UCHAR controller;
    UCHAR value;
    UCHAR shiftAfter;
};
enum BankButton : UCHAR { BANK_LEFT, BANK_RIGHT };
// By button, then up (0) or down (1), then the shift before.
extern const ShiftStep EMULATION_SHIFT_STEPS[2][2][2];
