#include "platform/classlib/at_unload.h"

namespace {

constexpr int kMaxRoutines = 32;

struct Entry {
    AtUnloadRoutine routine;
    PVOID context;
};

// Constant-initialised, so static initialisers of the module can register before anything else runs.
Entry g_routines[kMaxRoutines] = {};
int g_count = 0;

}  // namespace

NTSTATUS AtUnload(AtUnloadRoutine routine, PVOID context) {
    if (g_count == kMaxRoutines) return STATUS_INSUFFICIENT_RESOURCES;
    g_routines[g_count++] = {routine, context};
    return STATUS_SUCCESS;
}

void RunAtUnloadRoutines() {
    while (g_count > 0) {
        Entry entry = g_routines[--g_count];
        entry.routine(entry.context);
    }
}
