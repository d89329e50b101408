// Checks of the model's ramp on inputs A and B (sample n of a channel carries the counter n) as a host
// recorded it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>

#include "sim/audio_frame.h"

namespace dx610::test {

// A device sample as it reaches the host with 2-byte samples: its upper 16 bits.
int32_t AtWidth(int32_t sample, bool sixteenBits);

// The ramp counter of the first sample: read from a 4-byte sample, or worked out from where the upper
// 16 bits first change.
std::optional<uint32_t> FirstCounter(std::span<const int32_t> samples, bool sixteenBits);

// Every sample is the channel's ramp sample after the one before, from the counter on.
::testing::AssertionResult IsRamp(std::span<const int32_t> samples, sim::Channel channel, uint32_t first,
                                  bool sixteenBits);

}  // namespace dx610::test
