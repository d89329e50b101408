#include "usb-driver/tuner/pitch_analysis.h"

#include "usb-driver/tuner/tuner_tables.h"

namespace {

constexpr uint32_t MAX_HALF_WAVES = 1024;
constexpr int32_t FULL_SCALE = 32767;
constexpr int32_t THRESHOLD_FACTOR = 39321;    // 0.6 x 2^16
constexpr int32_t WINDOW_LOW_FACTOR = 64225;   // 0.98 x 2^16
constexpr int32_t WINDOW_HIGH_FACTOR = 66846;  // 1.02 x 2^16
constexpr int64_t RATE_48K_FACTOR = 60211;     // 44,100 / 48,000 x 2^16
constexpr uint32_t SPACINGS_TRIED = 3;         // the peak half-wave's first to third neighbour

struct LevelStep {
    int32_t minPeak;
    uint16_t level;
};

constexpr LevelStep LEVEL_STEPS[] = {
    {FULL_SCALE, 0xFFFF}, {20672, 0x7FFF}, {13040, 0x3FFF}, {8224, 0x1FFF}, {5184, 0x0FFF}, {3264, 0x07FF},
    {2064, 0x03FF},       {1296, 0x01FF},  {816, 0x00FF},   {512, 0x007F},  {320, 0x003F},
};

void Miss(TunerState& state) {
    if (++state.missCount >= TUNER_MISS_LIMIT) {
        state.note = NOTE_NONE;
        state.missCount = TUNER_MISS_RESTART;
    }
}

// A miss also breaks the history, so that the analysis after it publishes nothing.
void MissAndBreak(TunerState& state) {
    Miss(state);
    state.olderNote = state.lastNote;
    state.olderCents = state.lastCents;
    state.lastNote = state.lastNote + 1 > 11 ? 0 : static_cast<uint16_t>(state.lastNote + 1);
}

struct HalfWaves {
    uint16_t position[MAX_HALF_WAVES];  // of each recorded half-wave's maximum
    uint32_t count = 0;
    int32_t peakIndex = -1;  // the last recorded half-wave that reached the peak
};

// The maxima of the half-waves above 0.6 x peak; false when more than the array holds.
bool ScanHalfWaves(const int16_t* x, int32_t flip, int32_t peak, HalfWaves& waves) {
    const int32_t threshold = (peak * THRESHOLD_FACTOR) >> 16;
    bool inside = true;
    int32_t f = 0;
    uint32_t p = 0;
    for (uint32_t i = 0; i < TUNER_BLOCK_SAMPLES; ++i) {
        const int32_t y = x[i] ^ flip;
        if (inside) {
            if (y >= 0 && y > f) {
                f = y;
                p = i;
            } else if (y < 0) {
                inside = false;
                if (f > threshold) {
                    waves.position[waves.count] = static_cast<uint16_t>(p);
                    if (f == peak) waves.peakIndex = static_cast<int32_t>(waves.count);
                    if (++waves.count == MAX_HALF_WAVES) return false;
                }
            }
        } else if (y > 0) {
            inside = true;
            f = y;
            p = i;
        }
    }
    return true;
}

struct Period {
    uint32_t first;
    uint32_t last;
    uint32_t spacings;  // m: the matching spacings between first and last
};

// Walks from the peak half-wave in both directions taking each half-wave that lies 0.98 to 1.02
// spacings after the one taken before; false when a gap is wider than that.
bool MatchSpacings(const HalfWaves& w, uint32_t q, int32_t d, Period& period) {
    const int32_t lo = (d * WINDOW_LOW_FACTOR) >> 16;
    const int32_t hi = (d * WINDOW_HIGH_FACTOR) >> 16;
    period = {q, q, 0};
    int32_t r = w.position[q];
    for (int32_t c = static_cast<int32_t>(q) - 1; c >= 0; --c) {
        const int32_t at = w.position[c];
        if (at > r - lo) continue;
        if (at < r - hi) return false;
        r = at;
        period.first = static_cast<uint32_t>(c);
        ++period.spacings;
    }
    r = w.position[q];
    for (uint32_t c = q + 1; c < w.count; ++c) {
        const int32_t at = w.position[c];
        if (at < r + lo) continue;
        if (at > r + hi) return false;
        r = at;
        period.last = c;
        ++period.spacings;
    }
    return true;
}

// The reference spacing is taken towards the longer side of the peak half-wave.
bool FindPeriod(const HalfWaves& w, Period& period) {
    const uint32_t q = static_cast<uint32_t>(w.peakIndex);
    const uint32_t j = w.count;
    for (uint32_t k = 1; k <= SPACINGS_TRIED; ++k) {
        int32_t d;
        if (q <= j / 2) {
            if (q + k >= j) return false;
            d = w.position[q + k] - w.position[q];
        } else {
            if (q < k) return false;
            d = w.position[q] - w.position[q - k];
        }
        if (MatchSpacings(w, q, d, period) && period.spacings > 2) return true;
    }
    return false;
}

// The period's position within one octave, 2,048 to 4,095, scaled so that a tone at the reference
// pitch falls where A falls at 440 Hz; 0 when the standard is out of its range.
int64_t FoldedPeriod(const HalfWaves& waves, const Period& period, bool at48k, uint16_t standard) {
    int64_t w = (static_cast<int64_t>(waves.position[period.last] - waves.position[period.first]) << 19) /
                period.spacings;
    while (w >= 0x8000) w >>= 1;
    if (at48k) {
        w *= RATE_48K_FACTOR;
        while (w >= 0x200000) w >>= 1;
    }
    int64_t d = standard * w / 440;
    while (d >= 4096) d >>= 1;
    return d >= 2048 ? d : 0;
}

}  // namespace

uint16_t TunerLevel(int32_t peak) {
    for (const LevelStep& step : LEVEL_STEPS)
        if (peak >= step.minPeak) return step.level;
    return 0;
}

void AnalyzePitch(const int16_t* x, bool at48k, uint16_t standard, TunerState& state) {
    int32_t hi = 0;
    int32_t lo = 0;
    for (uint32_t i = 0; i < TUNER_BLOCK_SAMPLES; ++i) {
        if (x[i] > hi) hi = x[i];
        if (x[i] < lo) lo = x[i];
    }
    // The stronger half-waves are made the positive ones: a negative block is read complemented.
    const int32_t neg = ~lo;
    const int32_t flip = hi > neg ? 0 : -1;
    const int32_t peak = flip ? neg : hi;

    const uint16_t level = TunerLevel(peak);
    state.level = level;
    if (level == 0xFFFF || level == 0) return MissAndBreak(state);

    HalfWaves waves;
    if (!ScanHalfWaves(x, flip, peak, waves) || waves.count < 2 || waves.peakIndex < 0)
        return MissAndBreak(state);
    Period period;
    if (!FindPeriod(waves, period)) return MissAndBreak(state);
    const int64_t d = FoldedPeriod(waves, period, at48k, standard);
    if (d == 0) return MissAndBreak(state);

    uint32_t i = static_cast<uint32_t>((d + 1) >> 1);
    if (i == 2048) i = 1024;
    i -= 1024;
    const int8_t tableNote = TunerNoteTable[i];
    const uint16_t note = tableNote == TUNER_NOTE_A_BELOW ? 0 : static_cast<uint16_t>(tableNote);
    const int16_t cents =
        TunerCentsTable[i];  // NOLINT(bugprone-signed-char-misuse): signed cents, not a character

    if (note == state.lastNote && state.lastNote == state.olderNote) {
        state.note = static_cast<uint8_t>(note);
        state.missCount = 0;
        state.cents = static_cast<int8_t>((state.olderCents + state.lastCents + cents) / 3);
    } else {
        Miss(state);
    }
    state.olderNote = state.lastNote;
    state.olderCents = state.lastCents;
    state.lastNote = note;
    state.lastCents = cents;
}
