// The rig with an outside kernel client: the test client driver, loaded by its service, streams its
// ramp out and back in through the model's loopback and exchanges MIDI for the seconds given; the
// rig reports what it got and lets it go.
#pragma once

#include <cstdio>
#include <functional>

#include "sim/machine.h"
#include "tools/run_summary.h"

namespace rig {

// False when the client would not load or bind, or a frame came back wrong.
bool RunOutsideClient(sim::Machine& machine, double seconds, const std::function<bool()>& stop, FILE* out,
                      RunSummary* summary = nullptr);

}  // namespace rig
