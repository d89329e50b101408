// A pool of free transfer contexts: an ItemFifo of context pointers behind its own spin lock. The
// pool pointer itself is read and cleared only under the lock, so a sender or a completion that races
// with the removal never touches a freed pool. Up to DISPATCH_LEVEL, except creation.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/kernel/spinlock.h"

struct TransferContext;

// Makes the pool with room for that many contexts when it does not exist. PASSIVE_LEVEL.
NTSTATUS CreateTransferPool(ItemFifo*& pool, KSPIN_LOCK& lock, ULONG room);
// Null when the pool is empty or gone.
TransferContext* TakePooledContext(ItemFifo*& pool, KSPIN_LOCK& lock);
// A context that finds the pool full or gone is freed, with the URB it keeps, if any: outside the pool
// it would be lost at removal.
void ReturnPooledContext(ItemFifo*& pool, KSPIN_LOCK& lock, TransferContext* context);
// Frees the contexts in the pool (with their URBs) and the pool; the pointer is null afterwards.
void DestroyTransferPool(ItemFifo*& pool, KSPIN_LOCK& lock);
ULONG PooledContextCount(ItemFifo*& pool, KSPIN_LOCK& lock);
