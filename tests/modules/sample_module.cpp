// A user-mode module for the loader's tests: a counter of its own per instance, and an entry that
// says when it is attached and detached.
#include <cstdio>

#include "platform/win32/windows.h"

#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_counter = 0;
}

SAMPLE_EXPORT int SampleCount() {
    return ++g_counter;
}

extern "C" BOOL SampleModuleMain(HINSTANCE, DWORD reason, LPVOID) {
    char line[64];
    std::snprintf(line, sizeof line, "sample module: %s in %lu\n",
                  reason == DLL_PROCESS_ATTACH   ? "attach"
                  : reason == DLL_PROCESS_DETACH ? "detach"
                                                 : "other",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    OutputDebugStringA(line);
    return TRUE;
}
