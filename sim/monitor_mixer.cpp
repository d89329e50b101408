/*
 * Scales samples by fixed-point gains in 64 bits, so products and sums cannot overflow before they
 * are saturated.
 */
#include "sim/monitor_mixer.h"

namespace sim {

StereoFrame MixMonitor(StereoFrame input, const std::array<GainPair, GAIN_GROUPS>& gains) {
    const GainPair& a = gains[0];
    const GainPair& b = gains[1];
    const int64_t left = int64_t{input.a} * a.left + int64_t{input.b} * b.left;
    const int64_t right = int64_t{input.a} * a.right + int64_t{input.b} * b.right;
    // Shifting by 15 makes 0x4000 half gain: 1000 x 16384 >> 15 is 500.
    return {Saturate24(left >> 15), Saturate24(right >> 15)};
}

StereoFrame ApplyOutputLevel(StereoFrame playback, GainPair level) {
    // Shifting by 14 makes 0x8000 double the sample.
    return {Saturate24(int64_t{playback.a} * level.left >> 14),
            Saturate24(int64_t{playback.b} * level.right >> 14)};
}

}  // namespace sim
