#include "usb-driver/surface/surface_translation_tables.h"

constexpr UCHAR NC = NO_CONTROLLER;

const FaderControl FADER_CONTROLS[REPORT_FADER_COUNT + 1] = {
    {0, 64}, {1, 65}, {2, 66}, {3, 67}, {REPORT_MASTER_FADER, 75},
};

const UCHAR BUTTON_CONTROLLERS[REPORT_BUTTON_BYTES][8] = {
    {23, 22, 21, 20, 19, 42, 41, 40},  // RECORD PLAY STOP FFWD REW SOLO REC NULL
    {NC, 16, 17, 24, 25, 26, NC, NC},  // MON BANKL BANKR LOCL LOCR SET - ANA
    {NC, NC, 44, 45, 46, 47, NC, NC},  // - - HI HIMID LOMID LO DATAR DATAL
    {32, 33, 34, 35, 36, 37, 38, 39},  // SEL1-8
    {0, 1, 2, 3, 4, 5, 6, 7},          // MUTE1-8
    {NC, NC, NC, NC, NC, NC, NC, NC},  // digital-input status and clip
    {48, 49, 50, 51, 52, 53, 54, 55},  // AUX1-4 ASN FN1-3
};

const UCHAR ENCODER_CONTROLLERS[REPORT_ENCODER_COUNT] = {72, 73, 74, 77, 96};

const EmulationLayer EMULATION_LAYERS[2] = {
    {{64, 65, 66, 67}, {32, 33, 34, 35}, {0, 1, 2, 3}},
    {{68, 69, 70, 71}, {36, 37, 38, 39}, {4, 5, 6, 7}},
};

// Both buttons toggle the shift going down; BANKL reports itself when it turns the shift on, BANKR
// when it turns it off, each followed by its release.
const ShiftStep EMULATION_SHIFT_STEPS[2][2][2] = {
    {
        {{NC, 0, 0}, {16, BUTTON_UP_VALUE, 1}},    // BANKL up: shift off, on
        {{16, BUTTON_DOWN_VALUE, 1}, {NC, 0, 0}},  // BANKL down
    },
    {
        {{17, BUTTON_UP_VALUE, 0}, {NC, 0, 1}},    // BANKR up
        {{NC, 0, 1}, {17, BUTTON_DOWN_VALUE, 0}},  // BANKR down
    },
};
