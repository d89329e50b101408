// The driver modules' coverage as the fuzzer sees it. Every machine loads the modules and unloads them
// again, and the fuzzer cannot follow counters that come and go; so each module hands its counters to
// the harness (module_coverage.cpp), which folds them into counters of the program that stay.
#pragma once

#include <cstdint>

namespace dx610::fuzz {

// Around one input: the module's counts start at zero and end up where the fuzzer reads them.
void DriverCoverageBeginInput();
void DriverCoverageEndInput();

}  // namespace dx610::fuzz

// Called by a module: its counters after it was loaded, and before it goes (by their start).
extern "C" void DX610FuzzCountersLoaded(uint8_t* begin, uint8_t* end);
extern "C" void DX610FuzzCountersUnloading(uint8_t* begin);
