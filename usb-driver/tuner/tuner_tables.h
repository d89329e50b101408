// The tuner's note and cents tables: for each position of a period folded into one octave, the
// nearest equal-tempered note (0 = A) and the deviation from it in cents. Built from their rule by
// the compiler, so no logarithm is ever taken at run time.
#pragma once

#include <cstdint>

constexpr uint32_t TUNER_TABLE_ENTRIES = 1024;
// The note entry just below A's exact point; read as A.
constexpr int8_t TUNER_NOTE_A_BELOW = 12;

// Indexed by the folded period D (2,048 to 4,095) as (D + 1) / 2 - 1,024, with 2,048 read as 1,024.
extern const int8_t (&TunerNoteTable)[TUNER_TABLE_ENTRIES];
extern const int8_t (&TunerCentsTable)[TUNER_TABLE_ENTRIES];
