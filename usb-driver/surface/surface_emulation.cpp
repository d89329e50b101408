/*
 * Turns fader, button and DATA changes into control changes, mostly with controllers from the
 * layer that emulationShift picks. The bank buttons move that shift and so decide which strips
 * later fader, SEL and MUTE events name. The SEL handler records held buttons in selHeld, which
 * the DATA handler reads to choose its controller.
 */
#include "usb-driver/surface/surface_emulation.h"

#include "usb-driver/surface/surface_midi_event.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/surface/surface_translation_tables.h"

namespace {

const EmulationLayer& Layer(const SurfaceState& s) {
    return EMULATION_LAYERS[s.emulationShift ? 1 : 0];
}

UCHAR ButtonValue(UCHAR now, unsigned bit) {
    return (now >> bit & 1) ? BUTTON_DOWN_VALUE : BUTTON_UP_VALUE;
}

}  // namespace

UCHAR EmulationFaderController(const SurfaceState& s, ULONG fader) {
    return Layer(s).fader[fader];
}

void EmulationSelButtons(SurfaceState& s, UCHAR changed, UCHAR now) {
    for (unsigned j = 0; j < REPORT_FADER_COUNT; ++j) {
        if (!(changed >> j & 1)) continue;
        // Kept per physical button, not per shifted strip, so a hold outlasts a bank change.
        s.selHeld[j] = now >> j & 1;
        SendSurfaceControlChange(s, Layer(s).sel[j], ButtonValue(now, j));
    }
}

void EmulationMuteButtons(SurfaceState& s, UCHAR changed, UCHAR now) {
    for (unsigned j = 0; j < REPORT_FADER_COUNT; ++j)
        if (changed >> j & 1) SendSurfaceControlChange(s, Layer(s).mute[j], ButtonValue(now, j));
}

bool EmulationBankButtons(SurfaceState& s, UCHAR changed, UCHAR now) {
    UCHAR bit;
    BankButton button;
    if (changed & BIT_BANKL) {
        bit = BIT_BANKL;
        button = BANK_LEFT;
    } else if (changed & BIT_BANKR) {
        bit = BIT_BANKR;
        button = BANK_RIGHT;
    } else {
        return false;
    }
    const UCHAR before = s.emulationShift ? 1 : 0;
    const ShiftStep& step = EMULATION_SHIFT_STEPS[button][(now & bit) ? 1 : 0][before];
    // A step with NO_CONTROLLER would send nothing, yet its shift is still stored below.
    SendSurfaceControlChange(s, step.controller, step.value);
    s.emulationShift = step.shiftAfter;
    return step.shiftAfter != before;
}

void EmulationData(SurfaceState& s, int steps) {
    // Negative turns keep only their low MIDI data bits: with seven of them, -1 goes out as 127.
    const auto value = static_cast<UCHAR>(steps & MIDI_DATA_MASK);
    bool held = false;
    // Two held SEL buttons give two identical events.
    for (unsigned j = 0; j < REPORT_FADER_COUNT; ++j) {
        if (!s.selHeld[j]) continue;
        held = true;
        SendSurfaceControlChange(s, EMULATION_DATA_WITH_SEL, value);
    }
    if (!held) SendSurfaceControlChange(s, ENCODER_CONTROLLERS[ENCODER_DATA], value);
}
