// The hardware mixer's arithmetic. Monitor channels 0 and 1 carry inputs A and B to the monitor output,
// each with a left and a right gain (0x8000 would be unity); channels 2 and 3 have no source on this
// model. The output level (group 4, unity 0x4000) scales the playback on its way to the line output.
#pragma once

#include <array>

#include "sim/audio_frame.h"
#include "sim/register_file.h"

namespace sim {

StereoFrame MixMonitor(StereoFrame input, const std::array<GainPair, GAIN_GROUPS>& gains);
StereoFrame ApplyOutputLevel(StereoFrame playback, GainPair level);

}  // namespace sim
