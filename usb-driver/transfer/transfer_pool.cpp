#include "usb-driver/transfer/transfer_pool.h"

#include "usb-driver/transfer/allocation.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

// A pooled context may keep its URB: it goes with the context.
void FreeContext(TransferContext* context) {
    FreeUrb(context->urb);
    FreeTransferContext(context);
}

// The pool pointer, for reads and writes made under the pool's lock; the analysis checks that it is
// held. Only the creation and the removal, which nothing else overlaps, look at it without.
ItemFifo*& Held(ItemFifo*& pool, [[maybe_unused]] KSPIN_LOCK& lock) REQUIRES(lock) {
    return pool;
}

}  // namespace

NTSTATUS CreateTransferPool(ItemFifo*& pool, KSPIN_LOCK& lock, ULONG room) {
    if (pool) return STATUS_SUCCESS;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the pool holds pointers to the contexts
    ItemFifo* fifo = ItemFifo::Create(sizeof(TransferContext*), room, NonPagedPool, DX610_POOL_TAG);
    if (!fifo) return STATUS_INSUFFICIENT_RESOURCES;
    KeInitializeSpinLock(&lock);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    Held(pool, lock) = fifo;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_SUCCESS;
}

TransferContext* TakePooledContext(ItemFifo*& pool, KSPIN_LOCK& lock) {
    TransferContext* context = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (ItemFifo* fifo = Held(pool, lock)) fifo->Read(&context, 1);
    KeReleaseSpinLock(&lock, irql);
    return context;
}

void ReturnPooledContext(ItemFifo*& pool, KSPIN_LOCK& lock, TransferContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    ItemFifo* fifo = Held(pool, lock);
    const bool kept = fifo && fifo->Write(&context, 1) == 1;
    KeReleaseSpinLock(&lock, irql);
    if (!kept) FreeContext(context);
}

void DestroyTransferPool(ItemFifo*& pool, KSPIN_LOCK& lock) {
    if (!pool) return;
    while (TransferContext* context = TakePooledContext(pool, lock)) FreeContext(context);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    ItemFifo* fifo = Held(pool, lock);
    Held(pool, lock) = nullptr;
    KeReleaseSpinLock(&lock, irql);
    ItemFifo::Destroy(fifo);
}

ULONG PooledContextCount(ItemFifo*& pool, KSPIN_LOCK& lock) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    ItemFifo* fifo = Held(pool, lock);
    const ULONG count = fifo ? fifo->Count() : 0;
    KeReleaseSpinLock(&lock, irql);
    return count;
}
