#include "tests/dx610/ramp_check.h"

#include "sim/signal_source.h"

namespace dx610::test {

int32_t AtWidth(int32_t sample, bool sixteenBits) {
    return sixteenBits ? sample & ~0xFF : sample;
}

std::optional<uint32_t> FirstCounter(std::span<const int32_t> samples, bool sixteenBits) {
    if (samples.empty()) return std::nullopt;
    if (!sixteenBits) return sim::RampCounter(samples[0]);
    for (size_t i = 1; i < samples.size() && i <= 256; ++i)
        if (samples[i] != samples[0])
            return (sim::RampCounter(samples[i]) - static_cast<uint32_t>(i)) & sim::RAMP_COUNTER_MASK;
    return std::nullopt;
}

::testing::AssertionResult IsRamp(std::span<const int32_t> samples, sim::Channel channel, uint32_t first,
                                  bool sixteenBits) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != AtWidth(sim::RampSample(channel, first + i), sixteenBits))
            return ::testing::AssertionFailure()
                   << "sample " << i << " of " << samples.size() << " is " << samples[i];
    return ::testing::AssertionSuccess();
}

}  // namespace dx610::test
