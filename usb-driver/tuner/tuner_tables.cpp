#include "usb-driver/tuner/tuner_tables.h"

namespace {

// Compile-time only: the tables are constant data, the driver never computes in floating point.
consteval double NaturalLog(double y) {
    // ln y = 2 atanh(z), z = (y - 1) / (y + 1); |z| < 0.25 over one octave around A.
    const double z = (y - 1) / (y + 1);
    double power = z;
    double sum = 0;
    for (int k = 0; k < 40; ++k) {
        sum += power / (2 * k + 1);
        power *= z * z;
    }
    return 2 * sum;
}

consteval double Log2(double y) {
    return NaturalLog(y) / 0.693147180559945309417232121458;
}

consteval int Floor(double v) {
    const int t = static_cast<int>(v);
    return t > v ? t - 1 : t;
}

// The folded period of A at 440 Hz: 44,100 x 32 / 440 samples.
constexpr double PERIOD_OF_A = 44100.0 * 32 / 440;

struct Entry {
    int8_t note;
    int8_t cents;
};

// Semitones of the period D = 2,048 + 2i above A, to the nearest note, halves up.
consteval Entry TableEntry(uint32_t i) {
    const double s = 12 * Log2(PERIOD_OF_A / (2048 + 2 * static_cast<double>(i)));
    const int n = Floor(s + 0.5);
    const int note = n == 0 && s < 0 ? TUNER_NOTE_A_BELOW : ((n % 12) + 12) % 12;
    return {static_cast<int8_t>(note), static_cast<int8_t>(Floor(100 * (s - n) + 0.5))};
}

struct Tables {
    int8_t note[TUNER_TABLE_ENTRIES];
    int8_t cents[TUNER_TABLE_ENTRIES];
};

consteval Tables BuildTables() {
    Tables t{};
    for (uint32_t i = 0; i < TUNER_TABLE_ENTRIES; ++i) {
        const Entry e = TableEntry(i);
        t.note[i] = e.note;
        t.cents[i] = e.cents;
    }
    return t;
}

constexpr Tables TABLES = BuildTables();

}  // namespace

const int8_t (&TunerNoteTable)[TUNER_TABLE_ENTRIES] = TABLES.note;
const int8_t (&TunerCentsTable)[TUNER_TABLE_ENTRIES] = TABLES.cents;
