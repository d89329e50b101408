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
    // Writes in place, as Write: fill(items, index, n) makes the n items from the index-th on straight in
    // the ring, once per run of it (twice where the ring wraps), under the lock; so it takes no lock.
    template <class Fill>
    ULONG WriteInPlace(ULONG count, const Fill& fill, ULONG* countAfter = nullptr);
    // Reads in place, as Read: take(items, index, n) gets the n oldest items from the index-th on
    // straight from the ring, once per run (twice where the ring wraps), under the lock.
    template <class Take>
    ULONG ReadInPlace(ULONG count, const Take& take);
    ULONG Count();
    void Flush();
    // Two FIFOs written in one pass: fill(ringA, ringB) runs under both locks, a's taken first.
    template <class Fill>
    static void WriteBoth(LockedFifo& a, LockedFifo& b, const Fill& fill);

    // The ring itself, for users that keep both of its ends in one context and need no lock.
    // Their one context is what keeps them apart, which the analysis cannot see.
    ItemFifo& Unlocked() NO_THREAD_SAFETY_ANALYSIS { return *ring_; }

  private:
    LockedFifo() = default;
    KSPIN_LOCK lock_ = 0;
    ItemFifo* ring_ PT_GUARDED_BY(lock_) = nullptr;
};

template <class Fill>
ULONG LockedFifo::WriteInPlace(ULONG count, const Fill& fill, ULONG* countAfter) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    const ItemFifo::View view = ring_->WriteView(count);
    if (view.firstCount) fill(view.first, 0, view.firstCount);
    if (view.secondCount) fill(view.second, view.firstCount, view.secondCount);
    ring_->CommitWrite(view.Count());
    if (countAfter) *countAfter = ring_->Count();
    KeReleaseSpinLock(&lock_, irql);
    return view.Count();
}

template <class Take>
ULONG LockedFifo::ReadInPlace(ULONG count, const Take& take) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    const ItemFifo::View view = ring_->ReadView(count);
    if (view.firstCount) take(static_cast<const UCHAR*>(view.first), 0, view.firstCount);
    if (view.secondCount) take(static_cast<const UCHAR*>(view.second), view.firstCount, view.secondCount);
    ring_->CommitRead(view.Count());
    KeReleaseSpinLock(&lock_, irql);
    return view.Count();
}

template <class Fill>
void LockedFifo::WriteBoth(LockedFifo& a, LockedFifo& b, const Fill& fill) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&a.lock_);
    KeAcquireSpinLockAtDpcLevel(&b.lock_);
    fill(*a.ring_, *b.ring_);
    KeReleaseSpinLockFromDpcLevel(&b.lock_);
    KeReleaseSpinLock(&a.lock_, irql);
}

// Empties the FIFO when it exists.
inline void FlushFifo(LockedFifo* fifo) {
    if (fifo) fifo->Flush();
}
