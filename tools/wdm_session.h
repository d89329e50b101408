// The rig as a Windows audio application: in a user process of its own it opens the wave filters of
// DX610Wdm through the audio-stack client, plays a WAV file into "Wave2", records "Wave1" into one, or
// both at once with the line output cabled back to the inputs, at the format asked for, with a progress
// line while it runs and, at the end, what came out against what went in.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/portcls/client/ks_client.h"
#include "sim/machine.h"
#include "sim/wav_file.h"
#include "tools/run_summary.h"

namespace rig {

struct WdmAudioOptions {
    std::shared_ptr<const sim::WavFile> play;  // null: nothing is played
    std::string playPath;
    std::string recordPath;  // empty: nothing is recorded
    plat::ks::WaveShape shape;
    // Of the recording; none: one, or with a file played, as long as it and its way back.
    std::optional<double> seconds;
    std::function<bool()> stop;
    // Asked as the stream goes on with the seconds it has run; what happened to the device then
    // ("slept", "was pulled out"), empty when nothing did.
    std::function<std::string(double)> tick;
    RunSummary* summary = nullptr;  // what played and was recorded, and what did not come out
};

// "BITS,CHANNELS,RATE": 16, 24 or 32 bits, 1 or 2 channels, 44100 or 48000 Hz.
bool ParseWaveFormat(const std::string& text, plat::ks::WaveShape& shape, std::string& error);

// False when a filter would not open or stream, the file could not be converted to the format's rate or
// the recording could not be written.
bool RunWdmAudio(sim::Machine& machine, const WdmAudioOptions& options, FILE* out);

}  // namespace rig
