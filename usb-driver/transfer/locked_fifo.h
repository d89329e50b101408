// A ring of fixed-size items with a spin lock of its own, both in non-paged memory: every call takes
// the lock (raising to DISPATCH_LEVEL), so any context up to DISPATCH_LEVEL may use it.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/kernel/spinlock.h"

class LockedFifo {
  public:
    // Null when there is no memory; nothing is left over then.
    static LockedFifo* Create(ULONG itemSize, ULONG capacity);
    static void Destroy(LockedFifo* fifo);  // ignores null

    // As many items as fit (write) or as are there (read), up to count; returns how many moved.
    // countAfter, when given, gets the items there with this write's, taken under the same lock.
    ULONG Write(const void* items, ULONG count, ULONG* countAfter = nullptr);
    ULONG Read(void* items, ULONG count);
    ULONG Count();
    void Flush();

    // The ring itself, for users that keep both of its ends in one context and need no lock.
    // Their one context is what keeps them apart, which the analysis cannot see.
    ItemFifo& Unlocked() NO_THREAD_SAFETY_ANALYSIS { return *ring_; }

  private:
    LockedFifo() = default;
    KSPIN_LOCK lock_ = 0;
    ItemFifo* ring_ PT_GUARDED_BY(lock_) = nullptr;
};

// Empties the FIFO when it exists.
inline void FlushFifo(LockedFifo* fifo) {
    if (fifo) fifo->Flush();
}
