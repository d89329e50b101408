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

// The loaded modules' counters (the USB driver's and the WDM driver's), each folded in at its own place.
struct Module {
    uint8_t* begin;
    uint8_t* end;
};
constexpr size_t kModules = 4;
Module g_modules[kModules] = {};

// Runs over every counter of every module after each input: left uninstrumented, as its own edges and
// compares would tell the fuzzer nothing, and most counters are zero, so a word of them is skipped at once.
[[clang::no_sanitize("coverage")]] void FoldLocked(size_t index) {
    const Module& m = g_modules[index];
    const size_t offset = index * (kCounters / kModules);
    for (uint8_t* c = m.begin; c < m.end; ++c) {
        if (m.end - c >= 8) {
            uint64_t word;
            memcpy(&word, c, sizeof word);
            if (!word) {
                c += 7;
                continue;
            }
        }
        if (!*c) continue;
        uint8_t& into = g_counters[(static_cast<size_t>(c - m.begin) + offset) % kCounters];
        into = static_cast<uint8_t>(into + *c < into ? 0xFF : into + *c);
    }
}

}  // namespace

void DriverCoverageBeginInput() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const Module& m : g_modules)
        if (m.begin) memset(m.begin, 0, static_cast<size_t>(m.end - m.begin));
}

void DriverCoverageEndInput() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < kModules; ++i) FoldLocked(i);
}

}  // namespace dx610::fuzz

using namespace dx610::fuzz;

extern "C" void DX610FuzzCountersLoaded(uint8_t* begin, uint8_t* end) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (Module& m : g_modules) {
        if (m.begin) continue;
        m = {begin, end};
        return;
    }
}

extern "C" void DX610FuzzCountersUnloading(uint8_t* begin) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < kModules; ++i) {
        if (g_modules[i].begin != begin) continue;
        FoldLocked(i);
        g_modules[i] = {};
    }
}
