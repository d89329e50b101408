// The rig as an ASIO host: in a host process of its own it loads the registered ASIO driver through
// COM, plays a WAV file through the device's outputs and records its inputs into another, with a
// progress line while it runs and, at the end, the latencies the driver reports beside the round trip
// measured on the model's loopback.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/machine.h"
#include "sim/wav_file.h"
#include "tools/run_summary.h"

namespace rig {

// The ASIO buffer sizes the driver offers, as the control panel's latency slider sets them.
bool IsAsioBufferSize(uint32_t frames);

struct AsioOptions {
    std::shared_ptr<const sim::WavFile> play;  // null: the outputs play silence
    std::string playPath;
    std::string recordPath;                // empty: nothing is recorded
    std::optional<uint32_t> bufferFrames;  // none keeps the driver's
    std::optional<double> seconds;         // none: as long as the file plays (and its round trip)
    std::function<bool()> stop;
    // Called after each step with the seconds streamed; what happened to the device then ("slept",
    // "was pulled out"), empty when nothing did.
    std::function<std::string(double)> tick;
    RunSummary* summary = nullptr;  // what played and was recorded, the latencies
};

// False when the driver would not load, initialise or stream, the file could not be converted to the
// device's rate or the recording could not be written.
bool RunAsioHost(sim::Machine& machine, const AsioOptions& options, FILE* out);

}  // namespace rig
