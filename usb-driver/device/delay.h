// A relative sleep of the calling thread. PASSIVE_LEVEL (APC_LEVEL at most).
#pragma once

#include "platform/kernel/clock.h"

constexpr LONGLONG DELAY_1MS = 10000;  // in 100 ns units

inline void Delay(LONGLONG interval100ns) {
    LARGE_INTEGER interval;
    interval.QuadPart = -interval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
