// A relative sleep of the calling thread, and a bounded poll built on it. PASSIVE_LEVEL (APC_LEVEL at
// most).
#pragma once

#include "platform/kernel/clock.h"

constexpr LONGLONG DELAY_1MS = 10000;  // in 100 ns units

inline void Delay(LONGLONG interval100ns) {
    LARGE_INTEGER interval;
    interval.QuadPart = -interval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Polls every poll100ns until done() holds; false when limit100ns passed first.
template <class Done>
bool PollUntil(Done done, LONGLONG poll100ns, LONGLONG limit100ns) {
    for (LONGLONG waited = 0; !done(); waited += poll100ns) {
        if (waited >= limit100ns) return false;
        Delay(poll100ns);
    }
    return true;
}
