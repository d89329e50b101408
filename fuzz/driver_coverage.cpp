/*
 * Tracks one counter range at a time under g_lock, which callers of FoldLocked() must hold.
 * Loading registers the range, the start of an input zeroes it, and the end of an input or
 * unloading adds it to g_counters. Null pointers mean no module, and folding then does nothing.
 */
#include "fuzz/driver_coverage.h"

#include <cstddef>
#include <cstring>
#include <mutex>

namespace dx610::fuzz {
namespace {

// The fuzzer reads this section after every input and clears it before the next one.
constexpr size_t kCounters = size_t{1} << 15;
[[gnu::section("__libfuzzer_extra_counters")]] uint8_t g_counters[kCounters];

std::mutex g_lock;
uint8_t* g_begin = nullptr;  // the loaded module's counters
uint8_t* g_end = nullptr;

void FoldLocked() {
    for (uint8_t* c = g_begin; c < g_end; ++c) {
        if (!*c) continue;
        // Counters beyond 32768 share slots: offset 32770 adds to slot 2.
        uint8_t& into = g_counters[static_cast<size_t>(c - g_begin) % kCounters];
        into = static_cast<uint8_t>(into + *c < into ? 0xFF : into + *c);
    }
}

}  // namespace

void DriverCoverageBeginInput() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_begin) memset(g_begin, 0, static_cast<size_t>(g_end - g_begin));
}

void DriverCoverageEndInput() {
    std::lock_guard<std::mutex> guard(g_lock);
    FoldLocked();
}

}  // namespace dx610::fuzz

using namespace dx610::fuzz;

extern "C" void DX610FuzzCountersLoaded(uint8_t* begin, uint8_t* end) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_begin = begin;
    g_end = end;
}

extern "C" void DX610FuzzCountersUnloading() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Fold before the pointers are cleared, or these counts would be lost.
    FoldLocked();
    g_begin = g_end = nullptr;
}
