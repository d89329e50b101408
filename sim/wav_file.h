// Sound files as a signal source reads them and a rig writes them, through libsndfile: WAV (and the
// other formats libsndfile reads) of 1 to 32 channels at 1 kHz to 384 kHz, held as interleaved signed
// 24-bit samples. A file without a whole frame, or whose data chunk reaches past its end, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct WavFile {
    uint32_t sampleRate = 0;
    unsigned channels = 0;
    std::vector<int32_t> samples;  // interleaved frames

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    int32_t Sample(size_t frame, unsigned channel) const { return samples[frame * channels + channel]; }
};

std::optional<WavFile> ParseWav(std::span<const uint8_t> bytes, std::string* error = nullptr);
std::optional<WavFile> ReadWavFile(const std::string& path, std::string* error = nullptr);
// WAV with 16 or 24 bits a sample (16 keeps each sample's upper 16 bits); false with the reason.
bool WriteWavFile(const std::string& path, const WavFile& wav, unsigned bitsPerSample = 24,
                  std::string* error = nullptr);

}  // namespace sim
