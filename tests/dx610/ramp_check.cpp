/*
 * Compares received samples with the ramp values that the model computes for a counter. For a
 * single recording, FirstCounter finds where the ramp starts and IsRamp checks each sample from
 * that counter on. For a stereo stream, Take and TakeAny both feed Follow, which keeps the open
 * run and the next expected counter between calls, so a run can continue from one piece into the
 * next.
 */
#include "tests/dx610/ramp_check.h"

#include <algorithm>

#include "sim/signal_source.h"

namespace dx610::test {

int32_t AtWidth(int32_t sample, bool sixteenBits) {
    return sixteenBits ? sample & ~0xFF : sample;
}

std::optional<uint32_t> FirstCounter(std::span<const int32_t> samples, bool sixteenBits) {
    if (samples.empty()) return std::nullopt;
    if (!sixteenBits) return sim::RampCounter(samples[0]);
    // With the low 8 bits cleared the value changes once in 256 samples, so a longer search is
    // pointless. At the change those bits are truly 0, which makes the counter exact: a ramp from
    // 0x1FE changes at i = 2, reads 0x200, and 0x200 - 2 gives 0x1FE.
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

::testing::AssertionResult RampRuns::Take(std::span<const int32_t> first, std::span<const int32_t> second) {
    if (first.size() != second.size())
        return ::testing::AssertionFailure()
               << first.size() << " frames on one side, " << second.size() << " on the other";
    const size_t at = Follow(first, second, true);
    if (at == first.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << at << " of " << first.size() << " is (" << first[at]
                                         << ", " << second[at] << "), no ramp frame";
}

void RampRuns::TakeAny(std::span<const int32_t> first, std::span<const int32_t> second) {
    Follow(first.first(std::min(first.size(), second.size())), second, false);
}

size_t RampRuns::Follow(std::span<const int32_t> first, std::span<const int32_t> second, bool stopAtForeign) {
    for (size_t i = 0; i < first.size(); ++i) {
        const int32_t a = first[i], b = second[i];
        if (a == 0 && b == 0) {
            ++silent_;
            open_ = false;
            continue;
        }
        // The expected counter counts only while a run is open, and an open run implies that runs_
        // is not empty.
        if (!open_ || a != sim::RampSample(sim::Channel::A, next_) ||
            b != sim::RampSample(sim::Channel::B, next_)) {
            // Read from A alone; rebuilding both sides from it rejects a pair whose counters
            // differ.
            const uint32_t counter = sim::RampCounter(a);
            if (a != sim::RampSample(sim::Channel::A, counter) ||
                b != sim::RampSample(sim::Channel::B, counter)) {
                if (stopAtForeign) return i;
                ++foreign_;
                open_ = false;
                continue;
            }
            runs_.push_back({counter, 0});
            open_ = true;
            next_ = counter;
        }
        ++runs_.back().frames;
        next_ = (next_ + 1) & sim::RAMP_COUNTER_MASK;
        ++frames_;
    }
    return first.size();
}

}  // namespace dx610::test
