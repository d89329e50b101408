// The rig's tuner page: plays a signal into input A or B, turns the driver's tuner on with the tuner
// page's requests, and prints what the page would show ten times a second of device time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sim/machine.h"
#include "sim/signal_source.h"

namespace rig {

struct TunerOptions {
    sim::Signal signal;                       // unless wav is given
    std::shared_ptr<const sim::WavFile> wav;  // played at its own rate, converted to the device's
    std::optional<uint32_t> input;            // 0 A, 1 B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;   // Hz of A; none keeps the driver's
    double seconds = 1;
    std::function<bool()> stop;  // asked before each reading; true ends the readings early
};

// False when the control device could not be opened, the file could not be converted or the tuner
// would not turn on.
bool RunTunerPage(sim::Machine& machine, const TunerOptions& options, FILE* out);

// Plays the signal, or the file converted to the device's rate, into input A (0) or B (1) of the
// analog or digital inputs; false, with the reason on out, when the file cannot be converted.
bool PlayIntoTunerInput(sim::Machine& machine, const sim::Signal& signal,
                        const std::shared_ptr<const sim::WavFile>& wav, uint32_t input, bool digital,
                        FILE* out);

}  // namespace rig
