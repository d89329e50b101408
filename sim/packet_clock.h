// How many audio frames each 1 ms USB frame carries at a rate in Hz: a fractional accumulator, so that
// any 1,000 consecutive packets carry exactly rate frames (44 or 45 at 44.1 kHz, 48 at 48 kHz).
#pragma once

#include <cstdint>

namespace sim {

class PacketClock {
  public:
    uint32_t Next(uint32_t rateHz) {
        remainder_ += rateHz;
        uint32_t frames = remainder_ / 1000;
        remainder_ %= 1000;
        return frames;
    }
    void Reset() { remainder_ = 0; }

  private:
    uint32_t remainder_ = 0;
};

}  // namespace sim
