// Linked into the driver module of the fuzz build: the instrumentation's counter registration stays
// inside the module (hidden) and is passed to the fuzz program's harness, if the module runs in one.
#include <cstdint>

// The harness's entries (driver_coverage.h), absent outside a fuzz program.
extern "C" [[gnu::weak]] void DX610FuzzCountersLoaded(uint8_t* begin, uint8_t* end);
extern "C" [[gnu::weak]] void DX610FuzzCountersUnloading(uint8_t* begin);

namespace {
uint8_t* g_counters = nullptr;  // this module's
}  // namespace

extern "C" [[gnu::visibility("hidden")]] void __sanitizer_cov_8bit_counters_init(uint8_t* begin,
                                                                                 uint8_t* end) {
    g_counters = begin;
    if (DX610FuzzCountersLoaded) DX610FuzzCountersLoaded(begin, end);
}

extern "C" [[gnu::visibility("hidden")]] void __sanitizer_cov_pcs_init(const uintptr_t*, const uintptr_t*) {}

namespace {

[[gnu::destructor]] void CountersUnloading() {
    if (DX610FuzzCountersUnloading) DX610FuzzCountersUnloading(g_counters);
}

}  // namespace
