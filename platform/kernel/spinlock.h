// Spin locks and interlocked operations.
#pragma once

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
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
