/*
 * Produces the samples of one input channel from a running position and the chosen signal. Next
 * and Fill both move position_ on by one per sample, whatever the kind, so calls of the two can be
 * mixed. Sine and square also go through Phase, which keeps the waveform continuous when the
 * device's rate changes.
 */
#include "sim/signal_source.h"

#include <cmath>
#include <numbers>

namespace sim {

// At 1000 Hz and a rate of 48000, sample 12 lies at 12 * 1000 / 48000 = 0.25 cycles. If the rate
// becomes 44100 there, phaseBase_ takes 0.25 and counting restarts from that sample.
double SignalSource::Phase(uint64_t n, uint32_t rateHz) {
    if (rateHz == 0) return phaseBase_;
    if (rateHz != phaseRate_) {
        // Has to come before phaseRate_ and phaseStart_ change. The inner call sees an unchanged
        // rate, so it goes no deeper.
        if (phaseRate_ != 0) phaseBase_ = Phase(n, phaseRate_);
        phaseRate_ = rateHz;
        phaseStart_ = n;
    }
    return std::fmod(phaseBase_ + static_cast<double>(n - phaseStart_) * signal_.frequency / rateHz, 1.0);
}

// Only the periodic signals work out a phase: it costs a division and an fmod a sample.
int32_t SignalSource::Next(uint32_t rateHz) {
    const uint64_t n = position_++;
    const double full = signal_.amplitude * SAMPLE_MAX;
    switch (signal_.kind) {
        case Signal::Kind::Silence: return 0;
        case Signal::Kind::Sine:
            return Saturate24(std::lround(full * std::sin(2 * std::numbers::pi * Phase(n, rateHz))));
        case Signal::Kind::Square: return Saturate24(std::lround(Phase(n, rateHz) < 0.5 ? full : -full));
        case Signal::Kind::Ramp: return RampSample(channel_, n);
        case Signal::Kind::Wav: {
            if (!signal_.wav) return 0;
            const WavFile& wav = *signal_.wav;
            const size_t frames = wav.Frames();
            if (frames == 0 || (!signal_.loop && n >= frames)) return 0;
            // For a mono file channel B gives min(1, 0) = 0. A frame count above 0 means at least
            // one channel, so the subtraction cannot wrap.
            const unsigned ch = std::min(static_cast<unsigned>(channel_), wav.channels - 1);
            return wav.Sample(static_cast<size_t>(n % frames), ch);
        }
    }
    return 0;
}

// The model fills every capture packet so, a frame's worth at a time: the cheap signals skip the
// per-sample switch.
void SignalSource::Fill(uint32_t rateHz, std::span<StereoFrame> frames, int32_t StereoFrame::*sample) {
    switch (signal_.kind) {
        case Signal::Kind::Silence:
            for (StereoFrame& f : frames) f.*sample = 0;
            position_ += frames.size();
            return;
        case Signal::Kind::Ramp: {
            uint64_t n = position_;
            for (StereoFrame& f : frames) f.*sample = RampSample(channel_, n++);
            position_ = n;
            return;
        }
        default:
            for (StereoFrame& f : frames) f.*sample = Next(rateHz);
            return;
    }
}

}  // namespace sim
