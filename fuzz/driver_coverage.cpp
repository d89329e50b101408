#include "fuzz/driver_coverage.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DX610_FUZZ_TSAN 1
// ThreadSanitizer's runtime: a range whose races are expected.
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address, size_t size,
                                        const char* description);
// This program's own counters, where the linker placed them.
extern "C" [[gnu::weak, gnu::visibility("hidden")]] uint8_t __start___sancov_cntrs[];
extern "C" [[gnu::weak, gnu::visibility("hidden")]] uint8_t __stop___sancov_cntrs[];
#endif
#endif

namespace dx610::fuzz {
namespace {

// The instrumentation's counters are plain byte increments, bumped on whatever thread runs the
// function, so two threads in one function race on its counter by design. Under ThreadSanitizer their
// addresses are marked as such: no report is begun for them, so none hangs on the report's symbols
// (nor waits there on a module being unloaded). A range stays marked after its module goes; a module
// loaded again mostly lands where it was.
void CountersRaceByDesign([[maybe_unused]] const uint8_t* begin, [[maybe_unused]] const uint8_t* end) {
#ifdef DX610_FUZZ_TSAN
    if (begin && end > begin)
        AnnotateBenignRaceSized(__FILE__, __LINE__, begin, static_cast<size_t>(end - begin),
                                "coverage counters");
#endif
}

#ifdef DX610_FUZZ_TSAN
[[gnu::constructor]] void ProgramCountersRaceByDesign() {
    CountersRaceByDesign(__start___sancov_cntrs, __stop___sancov_cntrs);
}
#endif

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
        CountersRaceByDesign(begin, end);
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
