// What a run of the rig did, told at its end in words and figures: what played, what was recorded,
// the latencies, what was dropped and what happened to the machine and its devices.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rig {

struct RunSummary {
    std::vector<std::string> played;
    std::vector<std::string> recorded;
    std::vector<std::string> latency;
    std::vector<std::string> dropped;  // empty: nothing was
    std::vector<std::string> machine;  // sleeps, removals, the devices
    std::vector<std::string> problems;
    bool checked = false;  // a session compared what came out with what went in

    void Print(FILE* out) const;
};

// A line of the summary, formatted as printf does.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rig
