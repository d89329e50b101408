// Spin locks and interlocked operations.
#pragma once

#include <functional>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/thread_safety.h"

using KSPIN_LOCK CAPABILITY("spin lock") = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) ACQUIRE(*lock);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) ACQUIRE(*lock);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) RELEASE(*lock);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) ACQUIRE(*lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) RELEASE(*lock);

LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedOr(volatile LONG* target, LONG value);
LONG InterlockedAnd(volatile LONG* target, LONG value);
// A word read with acquire and written with release, whole, without a locked step.
LONG ReadAcquire(const volatile LONG* source);
void WriteRelease(volatile LONG* target, LONG value);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);

namespace plat {

// For tests that hold a thread at a chosen point of a locked path: called on the acquiring thread,
// already at DISPATCH_LEVEL, before every spin lock is taken. Null removes it; the context must
// outlive every call that may still be under way.
using SpinLockAcquireHook = void (*)(PKSPIN_LOCK lock, void* context);
void SetSpinLockAcquireHook(SpinLockAcquireHook hook, void* context);
bool SpinLockHeldByCurrentThread(PKSPIN_LOCK lock);
// Another thread waits to acquire the lock.
bool SpinLockWaited(PKSPIN_LOCK lock);
// The calling thread, which may not wait (it holds a spin lock, or it runs in a completion), lets the
// other threads run until done() holds or none of them can run on; returns done().
bool LetOthersRunUntil(const std::function<bool()>& done);

}  // namespace plat
