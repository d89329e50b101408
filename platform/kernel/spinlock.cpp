/*
 * Implements spin locks and interlocked operations on plain words through std::atomic_ref. The Ke
 * functions check the IRQL, raise or lower it where their contract asks for it, and leave the lock
 * word to Acquire and Release: 0 means free, anything else is the holder's id. Under a
 * deterministic schedule a contended acquire blocks in the scheduler; otherwise it spins and
 * yields. The interlocked functions share only the Ref helpers and touch neither IRQL nor
 * scheduler.
 */
#include "platform/kernel/spinlock.h"

#include <atomic>
#include <thread>

#include "platform/kernel/irql.h"
#include "platform/kernel/irql_level.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {

// The lock word holds the owner's identity, so a release by a thread that does not hold it is caught.
ULONG_PTR SelfId() {
    // The address of a thread_local is nonzero and differs between live threads, so an id is never
    // mistaken for the free value 0.
    static thread_local char marker;
    return reinterpret_cast<ULONG_PTR>(&marker);
}

std::atomic_ref<ULONG_PTR> Word(PKSPIN_LOCK lock) {
    return std::atomic_ref<ULONG_PTR>(*lock);
}

std::atomic<plat::SpinLockAcquireHook> g_acquireHook{nullptr};
std::atomic<void*> g_acquireHookContext{nullptr};

plat::Scheduler& Sched() {
    static plat::Scheduler& scheduler = plat::Scheduler::Get();
    return scheduler;
}

// The one scheduling point of an acquire, before the lock word is tried (and of a release, after it is
// cleared): the IRQL change beside it is the thread's own and shows nothing to another thread.
void Acquire(PKSPIN_LOCK lock) {
    if (plat::SpinLockAcquireHook hook = g_acquireHook.load(std::memory_order_acquire))
        hook(lock, g_acquireHookContext.load(std::memory_order_acquire));
    ULONG_PTR self = SelfId();
    // Relaxed is enough here: only this thread stores its own id, so no stale value written by
    // another thread can equal self.
    if (Word(lock).load(std::memory_order_relaxed) == self)
        plat::VerifierReport("spin lock %p acquired recursively", static_cast<void*>(lock));
    plat::Scheduler& s = Sched();
    if (s.Deterministic()) {
        // Only one thread runs at a time: spinning would hold the turn the owner needs to release it.
        s.SchedulingPoint();
        for (;;) {
            ULONG_PTR expected = 0;
            if (Word(lock).compare_exchange_strong(expected, self, std::memory_order_acquire)) return;
            if (!s.BlockOnSpinLock(lock)) break;  // a thread outside the schedule spins
        }
    }
    ULONG_PTR expected = 0;
    // One try before the wait is announced, so a free lock costs no scheduler call; strong,
    // because a spurious failure would be counted as a wait.
    if (Word(lock).compare_exchange_strong(expected, self, std::memory_order_acquire)) return;
    s.SpinWaitBegins(lock);
    for (;;) {
        // A failed exchange writes the holder's id into expected. Without this reset the next try
        // would compare against that id, match, and take the lock away from its holder.
        expected = 0;
        if (Word(lock).compare_exchange_weak(expected, self, std::memory_order_acquire)) break;
        std::this_thread::yield();
    }
    s.SpinWaitEnds();
}

void Release(PKSPIN_LOCK lock) {
    if (Word(lock).load(std::memory_order_relaxed) != SelfId()) {
        plat::VerifierReport("spin lock %p released but not held by this thread", static_cast<void*>(lock));
        return;
    }
    Word(lock).store(0, std::memory_order_seq_cst);
    plat::Scheduler& s = Sched();
    if (!s.Deterministic()) return;
    // The word is already 0 here, so a thread that the scheduler lets run on can take it. In the
    // free schedule waiters poll the word themselves, hence the return above.
    s.SpinLockReleased(lock);
    s.SchedulingPoint();
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    *oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
}

// The lock primitives themselves: the lock word is taken and given up below the analysis.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) NO_THREAD_SAFETY_ANALYSIS {
    KIRQL old = plat::CurrentIrql();
    if (old > DISPATCH_LEVEL) plat::VerifierReport("spin lock acquired at IRQL %u", old);
    // Raised before the lock is tried, so the thread never holds the lock below DISPATCH_LEVEL.
    plat::RaiseIrqlWithoutPoint(DISPATCH_LEVEL);
    Acquire(lock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) NO_THREAD_SAFETY_ANALYSIS {
    if (plat::CurrentIrql() != DISPATCH_LEVEL)
        plat::VerifierReport("spin lock %p released at IRQL %u, not DISPATCH_LEVEL", static_cast<void*>(lock),
                             plat::CurrentIrql());
    // Release comes before the lowering for the same reason; its scheduling point therefore still
    // runs at DISPATCH_LEVEL.
    Release(lock);
    plat::LowerIrqlWithoutPoint(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) NO_THREAD_SAFETY_ANALYSIS {
    if (plat::CurrentIrql() != DISPATCH_LEVEL)
        plat::VerifierReport("KeAcquireSpinLockAtDpcLevel at IRQL %u", plat::CurrentIrql());
    Acquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) NO_THREAD_SAFETY_ANALYSIS {
    if (plat::CurrentIrql() != DISPATCH_LEVEL)
        plat::VerifierReport("KeReleaseSpinLockFromDpcLevel at IRQL %u", plat::CurrentIrql());
    Release(lock);
}

namespace plat {

void SetSpinLockAcquireHook(SpinLockAcquireHook hook, void* context) {
    // The context is stored before the hook: an acquirer that sees the new hook also sees its
    // context.
    g_acquireHookContext.store(context, std::memory_order_release);
    g_acquireHook.store(hook, std::memory_order_release);
}

bool SpinLockHeldByCurrentThread(PKSPIN_LOCK lock) {
    return Word(lock).load(std::memory_order_relaxed) == SelfId();
}

bool SpinLockWaited(PKSPIN_LOCK lock) {
    return Scheduler::Get().SpinLockWaited(lock);
}

bool LetOthersRunUntil(const std::function<bool()>& done) {
    return Scheduler::Get().LetOthersRunUntil(done);
}

}  // namespace plat

namespace {
std::atomic_ref<LONG> Ref(volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p));
}
std::atomic_ref<PVOID> Ref(PVOID volatile* p) {
    return std::atomic_ref<PVOID>(*const_cast<PVOID*>(p));
}
}  // namespace

LONG InterlockedIncrement(volatile LONG* target) {
    return Ref(target).fetch_add(1) + 1;
}
LONG InterlockedDecrement(volatile LONG* target) {
    return Ref(target).fetch_sub(1) - 1;
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return Ref(target).exchange(value);
}
LONG ReadAcquire(const volatile LONG* source) {
    return Ref(const_cast<volatile LONG*>(source)).load(std::memory_order_acquire);
}
void WriteRelease(volatile LONG* target, LONG value) {
    Ref(target).store(value, std::memory_order_release);
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return Ref(target).fetch_add(value);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    // On failure the exchange writes the value it found into comparand; on success comparand
    // already equals the old value, so it is the right result either way. With comparand 5 and
    // exchange 9, a target of 5 becomes 9 and 5 is returned; a target of 7 stays and 7 is
    // returned. A weak exchange could fail spuriously and still return 5, which the caller would
    // read as success.
    Ref(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
LONG InterlockedOr(volatile LONG* target, LONG value) {
    return Ref(target).fetch_or(value);
}
LONG InterlockedAnd(volatile LONG* target, LONG value) {
    return Ref(target).fetch_and(value);
}
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return Ref(target).exchange(value);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
    Ref(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
