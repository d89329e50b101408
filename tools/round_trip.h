// The round trip of a file played out and recorded back through the device's loopback, as the rig's
// hosts measure it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "sim/audio_frame.h"

namespace rig {

// The frames from a played frame to the same frame recorded: the one shift at which a run of the
// played frames from their middle is found in the recording; nothing (with why) when the file is
// silent there, did not come back whole, or repeats itself so that more than one shift fits.
std::optional<size_t> RoundTrip(std::span<const sim::StereoFrame> played,
                                std::span<const sim::StereoFrame> recorded, std::string& why);

}  // namespace rig
