// The hardware mixer's arithmetic. Monitor channels 0 and 1 carry inputs A and B to the monitor output,
// each with a left and a right gain (0x8000 would be unity); channels 2 and 3 have no source on this
// model. The output level (group 4, unity 0x4000) scales the playback on its way to the line output.
#pragma once

#include <array>
#include <cstdint>

#include "sim/audio_frame.h"
#include "sim/register_file.h"

namespace sim {

// Inline: the model runs them on every frame it captures or plays.
inline StereoFrame MixMonitor(StereoFrame input, GainPair a, GainPair b) {
    const int64_t left = int64_t{input.a} * a.left + int64_t{input.b} * b.left;
    const int64_t right = int64_t{input.a} * a.right + int64_t{input.b} * b.right;
    return {Saturate24(left >> 15), Saturate24(right >> 15)};
}

inline StereoFrame MixMonitor(StereoFrame input, const std::array<GainPair, GAIN_GROUPS>& gains) {
    return MixMonitor(input, gains[0], gains[1]);
}

inline StereoFrame ApplyOutputLevel(StereoFrame playback, GainPair level) {
    return {Saturate24(int64_t{playback.a} * level.left >> 14),
            Saturate24(int64_t{playback.b} * level.right >> 14)};
}

}  // namespace sim
