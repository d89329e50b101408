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
    std::optional<uint32_t> input;           // 0 A, 1 B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;  // Hz of A; none keeps the driver's
    double seconds = 1;
    std::function<bool()> stop;  // asked before each reading; true ends the readings early
};

// False when the control device could not be opened, the file could not be converted or the tuner
// would not turn on.
bool RunTunerPage(sim::Machine& machine, const TunerOptions& options, FILE* out);

}  // namespace rig
