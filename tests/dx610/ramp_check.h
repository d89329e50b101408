// Checks of the model's ramp on inputs A and B (sample n of a channel carries the counter n) as a host
// received it: one recording checked whole, or a stereo stream taken a piece at a time that may break
// off and begin again further on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// A stereo stream that must be the ramp, A's samples on the first side and B's with the same counter
// on the second, taken in pieces. Within a run every frame follows the one before; a frame that does
// not follow begins the next run, and silence (both sides 0) ends the run it interrupts.
class RampRuns {
  public:
    struct Run {
        uint32_t first = 0;  // counter
        uint64_t frames = 0;
    };

    // A failure names the first frame that is neither a ramp frame nor silence; nothing after it is taken.
    ::testing::AssertionResult Take(std::span<const int32_t> first, std::span<const int32_t> second);
    // Takes what is ramp or silence and counts the other frames, each of which ends the run it interrupts.
    void TakeAny(std::span<const int32_t> first, std::span<const int32_t> second);
    void Break() { open_ = false; }  // the next frame begins a run even where it follows

    const std::vector<Run>& Runs() const { return runs_; }
    uint64_t Frames() const { return frames_; }  // ramp frames, silence not counted
    uint64_t SilentFrames() const { return silent_; }
    uint64_t ForeignFrames() const { return foreign_; }  // of TakeAny

  private:
    // The index of the first frame it could not take, or the size.
    size_t Follow(std::span<const int32_t> first, std::span<const int32_t> second, bool stopAtForeign);

    std::vector<Run> runs_;
    bool open_ = false;
    uint32_t next_ = 0;
    uint64_t frames_ = 0;
    uint64_t silent_ = 0;
    uint64_t foreign_ = 0;
};

}  // namespace dx610::test
