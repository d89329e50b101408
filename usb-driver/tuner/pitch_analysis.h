// The tuner's pitch analysis of one block of samples, in integers only: the period from the spacing
// of the stronger half-waves, folded into one octave and looked up in the note and cents tables; a
// note is published after three analyses in a row agree, and blanked after seven without one.
#pragma once

#include <cstdint>

#include "usb-driver/transfer/lockless_field.h"

constexpr uint32_t TUNER_BLOCK_SAMPLES = 4096;
constexpr uint8_t NOTE_NONE = 127;
constexpr uint16_t TUNER_MISS_LIMIT = 7;
constexpr uint16_t TUNER_MISS_RESTART = 5;  // where the miss counter falls back to at the limit

// The published reading and the history behind it. The reading is read without a lock while an
// analysis writes it, so its fields are whole loads and stores; a reading may mix two analyses.
struct TunerState {
    LocklessField<uint8_t> note;    // 0 = A ... 11 = G sharp, or NOTE_NONE
    LocklessField<int8_t> cents;    // -50 to +50, positive = sharp
    LocklessField<uint16_t> level;  // the input level step of the last block

    TunerState() { note = NOTE_NONE; }

    uint16_t missCount = 0;  // analyses since the last publication without an agreeing note
    // The last two analyses' notes; 14 and 13 are no notes, so the first publication takes three.
    uint16_t lastNote = 14;
    int16_t lastCents = 0;
    uint16_t olderNote = 13;
    int16_t olderCents = 0;
};

// Level steps, about 4 dB apart: one more bit per step; 0xFFFF is a clipped block.
uint16_t TunerLevel(int32_t peak);

// The analysis takes the 48 kHz path when the device's rate is nearer 48,000 than 44,100 Hz, so that
// a digital input a little off its nominal rate reads the same note.
constexpr bool TunerRateIs48k(uint32_t hz) {
    return 2 * hz > 44100 + 48000;
}

// Analyses TUNER_BLOCK_SAMPLES samples taken at 48 kHz or 44.1 kHz against the reference pitch of A
// (430 to 450 Hz) and updates the state. Any IRQL; uses about 2 KiB of stack.
void AnalyzePitch(const int16_t* x, bool at48k, uint16_t standard, TunerState& state);
