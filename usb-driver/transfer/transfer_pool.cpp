#include "usb-driver/transfer/transfer_pool.h"

#include "usb-driver/transfer/allocation.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

// A pooled context may keep its URB: it goes with the context.
void FreeContext(TransferContext* context) {
    FreeUrb(context->urb);
    FreeTransferContext(context);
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
    pool = fifo;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_SUCCESS;
}

TransferContext* TakePooledContext(ItemFifo*& pool, KSPIN_LOCK& lock) {
    TransferContext* context = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (pool) pool->Read(&context, 1);
    KeReleaseSpinLock(&lock, irql);
    return context;
}

void ReturnPooledContext(ItemFifo*& pool, KSPIN_LOCK& lock, TransferContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    const bool kept = pool && pool->Write(&context, 1) == 1;
    KeReleaseSpinLock(&lock, irql);
    if (!kept) FreeContext(context);
}

void DestroyTransferPool(ItemFifo*& pool, KSPIN_LOCK& lock) {
    if (!pool) return;
    while (TransferContext* context = TakePooledContext(pool, lock)) FreeContext(context);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    ItemFifo* fifo = pool;
    pool = nullptr;
    KeReleaseSpinLock(&lock, irql);
    ItemFifo::Destroy(fifo);
}

ULONG PooledContextCount(ItemFifo*& pool, KSPIN_LOCK& lock) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    const ULONG count = pool ? pool->Count() : 0;
    KeReleaseSpinLock(&lock, irql);
    return count;
}
