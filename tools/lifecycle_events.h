// The machine's lifecycle during a run of the rig: it sleeps for a while and wakes, or the first
// DX-610 is pulled out and a new one plugged into its port, at the device time asked for; and a second
// DX-610 on a host controller of its own.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/run_summary.h"

namespace rig {

struct LifecycleOptions {
    std::optional<double> sleepAt;   // seconds into the run
    std::optional<double> unplugAt;  // seconds into the run
    unsigned devices = 1;
    bool Wanted() const { return sleepAt || unplugAt; }
};

// Plugs the second device in when asked; false, told on out, when it did not start.
bool AddDevices(sim::Machine& machine, const LifecycleOptions& options, FILE* out);

class Lifecycle {
  public:
    Lifecycle(sim::Machine& machine, LifecycleOptions options, FILE* out)
        : machine_(machine), options_(options), out_(out) {}

    // Called as a run goes on with the seconds it has run; does what is due. What happened to the device
    // during this call ("slept", "was pulled out"), empty when nothing did, so that a session can tell
    // what its stream did after.
    std::string Tick(double ran);
    // What happened, and what was asked for and did not come before the run ended at `ran` seconds.
    void Summarise(double ran, RunSummary& summary) const;
    bool Ok() const { return ok_; }

  private:
    bool Sleep(double at);
    bool Unplug(double at);

    sim::Machine& machine_;
    LifecycleOptions options_;
    FILE* out_;
    bool slept_ = false;
    bool unplugged_ = false;
    bool ok_ = true;
    std::vector<std::string> told_;
};

}  // namespace rig
