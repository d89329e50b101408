// What a test or the rig plugs into an input channel, and the source that plays it one sample at a time
// at whatever rate the device runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sim/audio_frame.h"
#include "sim/wav_file.h"

namespace sim {

struct Signal {
    enum class Kind { Silence, Sine, Square, Ramp, Wav };
    Kind kind = Kind::Silence;
    double frequency = 0;  // Hz
    double amplitude = 0;  // 1.0 is full scale
    std::shared_ptr<const WavFile> wav;
    bool loop = true;  // a WAV source starts again at its end; otherwise it falls silent

    static Signal Silence() { return {}; }
    static Signal Sine(double hz, double amplitude = 0.5) {
        return {Kind::Sine, hz, amplitude, nullptr, true};
    }
    static Signal Square(double hz, double amplitude = 0.5) {
        return {Kind::Square, hz, amplitude, nullptr, true};
    }
    static Signal Ramp() { return {Kind::Ramp, 0, 0, nullptr, true}; }
    // Channel A plays the file's first channel, B its second (a mono file feeds both); one file frame per
    // device frame, whatever the file's rate.
    static Signal Wav(std::shared_ptr<const WavFile> file, bool loop = true) {
        return {Kind::Wav, 0, 0, std::move(file), loop};
    }
};

// The ramp: sample n of a channel is the 23-bit counter n with the channel in bit 23 (B negative), so
// every byte of every sample says where it belongs and which channel it is.
constexpr uint32_t RAMP_COUNTER_MASK = 0x7FFFFF;
constexpr int32_t RampSample(Channel channel, uint64_t n) {
    const uint32_t v = static_cast<uint32_t>(n & RAMP_COUNTER_MASK) | static_cast<uint32_t>(channel) << 23;
    return static_cast<int32_t>(v << 8) >> 8;
}
constexpr uint32_t RampCounter(int32_t sample) {
    return static_cast<uint32_t>(sample) & RAMP_COUNTER_MASK;
}
constexpr Channel RampChannel(int32_t sample) {
    return sample < 0 ? Channel::B : Channel::A;
}

class SignalSource {
  public:
    SignalSource(Channel channel, Signal signal) : channel_(channel), signal_(std::move(signal)) {}

    int32_t Next(uint32_t rateHz);
    // The next count samples into that member of each frame: as many calls of Next, in one.
    void Fill(uint32_t rateHz, std::span<StereoFrame> frames, int32_t StereoFrame::*sample);
    uint64_t Position() const { return position_; }  // samples played since the signal was set
    bool Silent() const { return signal_.kind == Signal::Kind::Silence; }
    void Skip(size_t count) { position_ += count; }  // as Fill would with silence

  private:
    Channel channel_;
    Signal signal_;
    double Phase(uint64_t n, uint32_t rateHz);

    uint64_t position_ = 0;
    // The phase is worked out from the samples since the rate last changed, so it stays exact.
    uint32_t phaseRate_ = 0;
    uint64_t phaseStart_ = 0;
    double phaseBase_ = 0;  // cycles at phaseStart_
};

}  // namespace sim
