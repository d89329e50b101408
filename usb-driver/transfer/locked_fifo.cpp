/*
 * Creates and destroys the ring together with its lock, and runs each plain ring operation under
 * that lock, so that a writer and a reader on different processors never meet halfway.
 */
#include "usb-driver/transfer/locked_fifo.h"

#include <new>

#include "usb-driver/transfer/allocation.h"

LockedFifo* LockedFifo::Create(ULONG itemSize, ULONG capacity) {
    void* memory = AllocateNonPaged(sizeof(LockedFifo));
    if (!memory) return nullptr;
    ItemFifo* ring = ItemFifo::Create(itemSize, capacity, NonPagedPool, DX610_POOL_TAG);
    if (!ring) {
        FreeNonPaged(memory);
        return nullptr;
    }
    // The object is constructed only once both allocations have succeeded, so the failure path
    // above can give back raw memory without a destructor.
    auto* fifo = new (memory) LockedFifo;
    KeInitializeSpinLock(&fifo->lock_);
    fifo->ring_ = ring;
    return fifo;
}

void LockedFifo::Destroy(LockedFifo* fifo) {
    if (!fifo) return;
    // The lock is not taken here: the caller must have stopped all users first.
    ItemFifo::Destroy(fifo->ring_);
    fifo->~LockedFifo();
    FreeNonPaged(fifo);
}

ULONG LockedFifo::Write(const void* items, ULONG count, ULONG* countAfter) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    ULONG moved = ring_->Write(items, count);
    // Counted before the lock is released: 4 items written to a ring holding 10 report 14, even if
    // a reader is waiting.
    if (countAfter) *countAfter = ring_->Count();
    KeReleaseSpinLock(&lock_, irql);
    return moved;
}

ULONG LockedFifo::Read(void* items, ULONG count) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    ULONG moved = ring_->Read(items, count);
    KeReleaseSpinLock(&lock_, irql);
    return moved;
}

ULONG LockedFifo::Count() {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    ULONG count = ring_->Count();
    KeReleaseSpinLock(&lock_, irql);
    return count;
}

void LockedFifo::Flush() {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    ring_->Flush();
    KeReleaseSpinLock(&lock_, irql);
}
