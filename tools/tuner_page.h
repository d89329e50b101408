// The rig's tuner page: plays a signal into input A or B, turns the driver's tuner on with the tuner
// page's requests, and prints what the page would show ten times a second of device time.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/machine.h"
#include "sim/signal_source.h"

namespace rig {

struct TunerOptions {
    sim::Signal signal;
    std::optional<uint32_t> input;           // 0 A, 1 B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;  // Hz of A; none keeps the driver's
    double seconds = 1;
};

// False when the control device could not be opened or the tuner would not turn on.
bool RunTunerPage(sim::Machine& machine, const TunerOptions& options, FILE* out);

}  // namespace rig
