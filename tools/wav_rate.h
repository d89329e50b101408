// A WAV file brought to the device's sample rate, so that it plays at its own pitch whatever rate it
// was recorded at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/wav_file.h"

namespace rig {

// The file itself when it already has the rate, else its samples converted by libsamplerate's best
// sinc converter; nullopt with the converter's message when that fails.
std::optional<sim::WavFile> ConvertWavRate(const sim::WavFile& wav, uint32_t rate, std::string* error);

}  // namespace rig
