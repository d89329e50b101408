/*
 * Implements events, semaphores, mutexes and the waits on them over the scheduler, whose single
 * lock guards signal states and wait lists. A wait first tries to take its objects at once;
 * failing that, it links one block per object into the objects' lists and blocks its thread. A
 * signalling call changes the state, walks the object's list and satisfies waiters on their
 * behalf, so a woken thread finds its result already set. It then leaves the lock before it passes
 * through the scheduling point.
 */
#include "platform/kernel/dispatcher.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/exception.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace plat {

// Ties a wait to one of its objects; state leads from an object's wait list back to the whole
// wait.
struct WaitBlock {
    LIST_ENTRY entry;
    WaitState* state;
};

// Lives on the waiting thread's stack in WaitCore, so its blocks must be off every wait list
// before that function returns.
struct WaitState {
    SchedThread* thread = nullptr;
    ULONG count = 0;
    // Only the first count entries are used: a wait for one object does not clear room for 64.
    DISPATCHER_HEADER* objects[MAXIMUM_WAIT_OBJECTS];
    WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
    bool waitAll = false;
    bool satisfied = false;
    NTSTATUS result = STATUS_TIMEOUT;
    bool hasTimer = false;
    TimerKey timer{};
};

namespace {

bool Satisfiable(DISPATCHER_HEADER* h, SchedThread* t) {
    // The owner may take its mutex again although the signal state is already 0 or below.
    if (h->Type == MutantObject) return h->SignalState > 0 || reinterpret_cast<KMUTEX*>(h)->OwnerThread == t;
    return h->SignalState > 0;
}

void Consume(DISPATCHER_HEADER* h, SchedThread* t) {
    switch (h->Type) {
        case EventSynchronizationObject: h->SignalState = 0; break;
        case SemaphoreObject: --h->SignalState; break;
        case MutantObject: {
            auto* m = reinterpret_cast<KMUTEX*>(h);
            // A free mutex stands at 1. The first acquire makes it 0 with Recursion 1, a second by
            // the same owner -1 with Recursion 2.
            --h->SignalState;
            m->OwnerThread = t;
            ++m->Recursion;
            break;
        }
        default:  // notification events and threads stay signalled
            break;
    }
}

void Unlink(WaitState* w) {
    for (ULONG i = 0; i < w->count; ++i) RemoveEntryList(&w->blocks[i].entry);
}

// Under the scheduler lock: satisfies the wait on its thread's behalf, as the kernel does, so an
// auto-reset event or a semaphore count goes to exactly one waiter.
bool TrySatisfy(WaitState* w) {
    if (w->waitAll) {
        // Every object is checked before one is consumed, so a wait-all that fails takes nothing.
        for (ULONG i = 0; i < w->count; ++i)
            if (!Satisfiable(w->objects[i], w->thread)) return false;
        for (ULONG i = 0; i < w->count; ++i) Consume(w->objects[i], w->thread);
        w->result = STATUS_WAIT_0;
        return true;
    }
    // The lowest satisfiable index wins and only that object is consumed: if just objects 2 and 3
    // are signalled, the result is STATUS_WAIT_0 + 2.
    for (ULONG i = 0; i < w->count; ++i) {
        if (Satisfiable(w->objects[i], w->thread)) {
            Consume(w->objects[i], w->thread);
            w->result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
            return true;
        }
    }
    return false;
}

// The caller holds the scheduler lock. Waits are queued at the tail, so the longest waiting is
// tried first; a wait-all that still lacks another object is passed over and stays queued.
void WakeWaiters(DISPATCHER_HEADER* h) {
    Scheduler& s = Scheduler::Get();
    LIST_ENTRY* e = h->WaitListHead.Flink;
    while (e != &h->WaitListHead) {
        LIST_ENTRY* next = e->Flink;
        WaitState* w = CONTAINING_RECORD(e, WaitBlock, entry)->state;
        if (!w->satisfied && TrySatisfy(w)) {
            w->satisfied = true;
            // Takes the wait off the lists of all its objects. If it names this object twice, the
            // saved next entry may be among the blocks removed.
            Unlink(w);
            if (w->hasTimer) s.CancelTimer(w->timer);
            s.Wake(w->thread);
            next = h->WaitListHead.Flink;  // the list changed under us; start over
        }
        e = next;
        // Releasing a semaphore by 2 with three single waits queued wakes two, then stops here at
        // 0. A notification event stays at 1, so the walk reaches every waiter. Mutexes are exempt
        // because their owner can be satisfied at 0 too.
        if (h->SignalState <= 0 && h->Type != MutantObject) break;
    }
}

void InitHeader(DISPATCHER_HEADER* h, UCHAR type, LONG state) {
    h->Type = type;
    h->SignalState = state;
    InitializeListHead(&h->WaitListHead);
}

void CheckSignalIrql(const char* what) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) VerifierReport("%s above DISPATCH_LEVEL", what);
}

NTSTATUS WaitCore(ULONG count, DISPATCHER_HEADER** objects, bool waitAll, const LONGLONG* timeout,
                  const char* what) {
    // A zero time-out only tests the objects and never blocks, which is why it is allowed at
    // DISPATCH_LEVEL.
    bool poll = timeout && *timeout == 0;
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && !poll)
        VerifierReport("%s at IRQL %u (a wait at DISPATCH_LEVEL)", what, KeGetCurrentIrql());
    if (count > MAXIMUM_WAIT_OBJECTS) return STATUS_INVALID_PARAMETER;

    Scheduler& s = Scheduler::Get();
    SchedThread* self = s.Current();
    // Taken before the first try and held until the blocks are queued, so no signal can fall
    // between the two and be missed.
    std::unique_lock<std::mutex> lock(s.Lock());
    WaitState w;
    w.thread = self;
    w.count = count;
    w.waitAll = waitAll;
    for (ULONG i = 0; i < count; ++i) w.objects[i] = objects[i];
    // Without the test of count, a wait-all on no objects would pass as satisfied at once.
    if (count && TrySatisfy(&w)) return w.result;
    if (poll) return STATUS_TIMEOUT;

    for (ULONG i = 0; i < count; ++i) {
        w.blocks[i].state = &w;
        InsertTailList(&objects[i]->WaitListHead, &w.blocks[i].entry);
    }
    if (timeout) {
        // At virtual time 1000 a time-out of -500 is due at 1500; a positive one is an absolute
        // system time and is converted.
        LONGLONG due = *timeout < 0 ? s.Now() - *timeout : SystemTimeToVirtual(*timeout);
        w.hasTimer = true;
        w.timer = s.AddThreadTimer(due, self);
    }
    self->wait = &w;
    self->waitWhat = what;
    self->waitSince = s.Now();
    self->timedOut = false;
    s.Block(lock, self);
    self->wait = nullptr;
    // WakeWaiters has already unlinked a satisfied wait; only one that timed out is still in the
    // lists and must be removed below.
    if (w.satisfied) return w.result;
    Unlink(&w);
    return STATUS_TIMEOUT;
}

}  // namespace

void SignalDispatcherObject(DISPATCHER_HEADER* header) {
    {
        std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
        header->SignalState = 1;
        WakeWaiters(header);
    }
    Scheduler::Get().SchedulingPoint();
}

NTSTATUS WaitForTimeout(LONGLONG due) {
    // WaitCore would read a positive value as system time, so the virtual due time is made
    // relative: due 1500 at time 1000 gives -500.
    LONGLONG relative = -(due - Scheduler::Get().Now());
    // Zero would turn the wait into a poll that returns without blocking.
    if (relative >= 0) relative = -1;  // already due: still yields to the clock once
    return WaitCore(0, nullptr, false, &relative, "delay");
}

}  // namespace plat

using plat::Scheduler;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    plat::InitHeader(&event->Header,
                     type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
                     state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, LONG, BOOLEAN) {
    plat::CheckSignalIrql("KeSetEvent");
    LONG previous;
    {
        std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
        // Read before the walk, since a waiter on a synchronization event sets the state back to
        // 0.
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
        plat::WakeWaiters(&event->Header);
    }
    Scheduler::Get().SchedulingPoint();
    return previous;
}

LONG KeResetEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
    return event->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
    plat::InitHeader(&semaphore->Header, SemaphoreObject, count);
    semaphore->Limit = limit;
}

// The check and the release are one step under the dispatcher lock; past the limit the count stays and
// the release raises STATUS_SEMAPHORE_LIMIT_EXCEEDED, as the real kernel's does.
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, LONG, LONG adjustment, BOOLEAN) {
    plat::CheckSignalIrql("KeReleaseSemaphore");
    Scheduler& s = Scheduler::Get();
    LONG previous;
    bool exceeded;
    {
        std::lock_guard<std::mutex> lock(s.Lock());
        previous = semaphore->Header.SignalState;
        // Compared by subtraction so that the sum cannot overflow. With Limit 10 and a count of 8,
        // releasing 2 passes (8 > 8 is false) and releasing 3 does not (8 > 7). Testing for a
        // non-positive adjustment first keeps the subtraction in range.
        exceeded = adjustment <= 0 || previous > semaphore->Limit - adjustment;
        if (!exceeded) {
            semaphore->Header.SignalState += adjustment;
            plat::WakeWaiters(&semaphore->Header);
        }
    }
    // Outside the lock's scope: the raise leaves this frame without its destructors.
    if (!exceeded) {
        s.SchedulingPoint();
        return previous;
    }
    plat::RaiseStatus(STATUS_SEMAPHORE_LIMIT_EXCEEDED, "KeReleaseSemaphore past the semaphore's limit");
    // Reached only when no TryExcept is active and RaiseStatus returns; the count is unchanged.
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
    std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
    return semaphore->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
    plat::InitHeader(&mutex->Header, MutantObject, 1);
    mutex->OwnerThread = nullptr;
    mutex->Recursion = 0;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
    Scheduler& s = Scheduler::Get();
    plat::SchedThread* self = s.Current();
    std::unique_lock<std::mutex> lock(s.Lock());
    LONG previous = mutex->Header.SignalState;
    // A release by another thread leaves the mutex untouched and gets the current state back.
    if (mutex->OwnerThread != self) {
        lock.unlock();
        plat::VerifierReport("mutex %p released by a thread that does not own it", static_cast<void*>(mutex));
        return previous;
    }
    ++mutex->Header.SignalState;
    // Only the outermost release frees the mutex. Held twice, it goes from -1 to 0 with Recursion
    // 1 and wakes nobody, then to 1 with Recursion 0, and the waiters are tried.
    if (--mutex->Recursion == 0) {
        mutex->OwnerThread = nullptr;
        plat::WakeWaiters(&mutex->Header);
    }
    lock.unlock();
    s.SchedulingPoint();
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
    std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
    return mutex->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    return plat::WaitCore(1, &header, false, timeout ? &timeout->QuadPart : nullptr, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, void*) {
    DISPATCHER_HEADER* headers[MAXIMUM_WAIT_OBJECTS];
    // Must precede the copy: headers has 64 slots, and the same check in WaitCore would come too
    // late for it.
    if (count > MAXIMUM_WAIT_OBJECTS) return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) headers[i] = static_cast<DISPATCHER_HEADER*>(objects[i]);
    return plat::WaitCore(count, headers, waitType == WaitAll, timeout ? &timeout->QuadPart : nullptr,
                          "KeWaitForMultipleObjects");
}
