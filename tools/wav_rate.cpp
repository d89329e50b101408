/*
 * Converts a whole WAV held in memory in one pass: integer samples become floats with full scale
 * at 1.0, libsamplerate resamples them in a single call, and the frames it produced are scaled
 * back to 24-bit integers.
 */
#include "tools/wav_rate.h"

#include <samplerate.h>

#include <cmath>
#include <vector>

#include "sim/audio_frame.h"

namespace rig {

namespace {
constexpr double FULL_SCALE = 8388608.0;  // 2^23, one signed 24-bit sample
}

std::optional<sim::WavFile> ConvertWavRate(const sim::WavFile& wav, uint32_t rate, std::string* error) {
    if (wav.sampleRate == rate) return wav;
    std::vector<float> in(wav.samples.size());
    // A float holds a 24-bit sample exactly; 4194304, for example, becomes 0.5.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(wav.samples[i] / FULL_SCALE);
    const double ratio = static_cast<double>(rate) / wav.sampleRate;
    // From 24000 to 48000 Hz, 100 frames get room for 201.
    const size_t frames = wav.Frames();
    // One frame more than the ratio gives, for the converter's rounding.
    const auto outFrames = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 1;
    std::vector<float> out(outFrames * wav.channels);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(outFrames);
    data.src_ratio = ratio;
    if (const int failed = src_simple(&data, SRC_SINC_BEST_QUALITY, static_cast<int>(wav.channels))) {
        if (error) *error = src_strerror(failed);
        return std::nullopt;
    }
    sim::WavFile converted{rate, wav.channels, {}};
    // The converter may fill less than the room it was given, so only the frames it reports are
    // kept.
    converted.samples.resize(static_cast<size_t>(data.output_frames_gen) * wav.channels);
    // Sinc filtering can overshoot full scale, so the result is saturated to 24 bits.
    for (size_t i = 0; i < converted.samples.size(); ++i)
        converted.samples[i] = sim::Saturate24(std::lround(double{out[i]} * FULL_SCALE));
    if (converted.samples.empty()) {
        if (error) *error = "the file is too short to convert";
        return std::nullopt;
    }
    return converted;
}

}  // namespace rig
