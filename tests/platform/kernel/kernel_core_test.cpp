// The scheduler, the virtual clock, dispatcher objects, threads and work items.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/kernel/exception.h"
#include "platform/kernel/kernel.h"
#include "tests/support/kernel_fixture.h"

using namespace std::chrono_literals;

namespace {

// The tests make driver-style calls against the simulated kernel and check the returned statuses,
// the state of the dispatcher objects and the virtual time that has passed. That time does not
// follow the host's clock, so it is compared for equality, and comparisons with plat::Now() rely
// on it being zero when a test begins. Routines on worker or system threads report through
// structures or captured locals on the test's stack, so a test that starts one waits for it before
// leaving. Misuse shows up as findings, which a test takes by a fragment of their text or checks
// to be absent.
class KernelCoreTest : public plat::test::KernelTest {};

// Kernel time-outs count 100 ns units, and a negative value means from now on, so 50 ms becomes
// -500000.
LARGE_INTEGER Relative(std::chrono::milliseconds ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms.count() * 10000;
    return t;
}

// The item's context is the whole structure. It lives on the test's stack and must stay there
// until done is set.
struct DelayItem {
    WORK_QUEUE_ITEM item;
    KEVENT done;
    // In 100 ns ticks of virtual time, written before done is set so that the waiter can read it
    // without a lock.
    LONGLONG finishedAt;
};

void DelayRoutine(PVOID p) {
    auto* d = static_cast<DelayItem*>(p);
    LARGE_INTEGER delay = Relative(50ms);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    d->finishedAt = plat::NowTicks();
    KeSetEvent(&d->done, IO_NO_INCREMENT, FALSE);
}

TEST_F(KernelCoreTest, WorkItemDelayEndsAtExactVirtualTime) {
    DelayItem d{};
    KeInitializeEvent(&d.done, NotificationEvent, FALSE);
    ExInitializeWorkItem(&d.item, DelayRoutine, &d);
    LONGLONG start = plat::NowTicks();
    ExQueueWorkItem(&d.item, DelayedWorkQueue);
    ASSERT_EQ(KeWaitForSingleObject(&d.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // There is no tolerance: picking up the item must cost no virtual time, so exactly 500000
    // ticks pass.
    EXPECT_EQ(d.finishedAt - start, 50 * 10000);
    // The waiter has to resume at the same tick at which the routine set the event.
    EXPECT_EQ(plat::NowTicks() - start, 50 * 10000);
}

TEST_F(KernelCoreTest, VirtualTimeRunsFarFasterThanRealTime) {
    auto realStart = std::chrono::steady_clock::now();
    plat::RunFor(600s);
    EXPECT_EQ(plat::Now(), 600s);
    // Measured on the host's clock: ten virtual minutes have to pass in under one real one.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 60s);
}

TEST_F(KernelCoreTest, WaitTimesOutAtItsDeadline) {
    // Nothing sets this event, so only the time-out can end the waits on it.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = Relative(30ms);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(plat::Now(), 30ms);
    // A pointer to zero is a poll, whereas a null pointer would mean waiting without end.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(plat::Now(), 30ms);  // a zero time-out only polls
}

TEST_F(KernelCoreTest, SynchronizationEventReleasesOneWaiterPerSet) {
    KEVENT gate;
    KeInitializeEvent(&gate, SynchronizationEvent, FALSE);
    std::atomic<int> passed{0};
    auto waiter = [&] {
        KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr);
        ++passed;
    };
    PETHREAD a = plat::StartThread("a", nullptr, waiter);
    PETHREAD b = plat::StartThread("b", nullptr, waiter);
    // Gives both threads time to reach their waits, so the first set finds two waiters to choose
    // between.
    plat::RunFor(1ms);
    EXPECT_EQ(passed, 0);
    KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
    plat::RunFor(1ms);
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(KeReadStateEvent(&gate), 0);  // consumed by the one it released
    KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
    PVOID both[] = {a, b};
    // A thread object is signalled once the thread has ended, so after this wait both increments
    // have happened.
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(passed, 2);
    // The test holds a reference to each started thread, which kept the objects valid for the wait
    // above.
    ObDereferenceObject(a);
    ObDereferenceObject(b);
}

TEST_F(KernelCoreTest, WaitAnyReportsTheSignalledIndexAndSemaphoreCounts) {
    KEVENT e;
    KSEMAPHORE s;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    KeInitializeSemaphore(&s, 0, 2);
    PVOID objects[] = {&e, &s};
    // Takes the count from 0 to its limit of 2 while the event is still unsignalled, so only index
    // 1 can satisfy the wait. That wait consumes one count and leaves 1.
    KeReleaseSemaphore(&s, 0, 2, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_1);
    EXPECT_EQ(KeReadStateSemaphore(&s), 1);
    // Now both objects are signalled, and the lowest index is the one reported.
    KeSetEvent(&e, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&e), 1);  // notification events stay signalled
}

TEST_F(KernelCoreTest, SemaphoreReleasePastItsLimitIsCaught) {
    KSEMAPHORE s;
    KeInitializeSemaphore(&s, 0, 1000);
    EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1000, FALSE), 0);
    EXPECT_TRUE(TakeFindings().empty());
    // The call returns the count before the release. With no handler around it, the raise is
    // recorded as a finding and the count stays at 1000.
    EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 1000);
    EXPECT_TRUE(TookOneFinding("KeReleaseSemaphore past the semaphore's limit raised status 0xC0000047"));
    EXPECT_EQ(KeReadStateSemaphore(&s), 1000);
}

// As on the real kernel, the release past the limit raises STATUS_SEMAPHORE_LIMIT_EXCEEDED, which a
// handler takes at any IRQL: the routine ends at the raise, the count stays and nothing is reported.
TEST_F(KernelCoreTest, ARaisedReleasePastTheLimitEndsTheGuardedRoutineWithItsStatus) {
    // Carries the routine's input and its progress, since the routine sees nothing but its context
    // pointer.
    struct Release {
        KSEMAPHORE semaphore;
        LONG adjustment;
        int after = 0;  // the routine's steps after the release
    };
    const auto release = [](void* context) {
        auto* r = static_cast<Release*>(context);
        KeReleaseSemaphore(&r->semaphore, 0, r->adjustment, FALSE);
        ++r->after;
    };
    // PASSIVE_LEVEL raises to the level the thread is already at, so both cases can run through
    // the same raise and lower.
    for (const KIRQL irql : {KIRQL{PASSIVE_LEVEL}, KIRQL{DISPATCH_LEVEL}}) {
        SCOPED_TRACE(irql);
        Release r{};
        // One below the limit: the first guarded release goes from 999 to 1000 and counts a step,
        // the second would make 1001 and raises before its step, so after stays 1.
        KeInitializeSemaphore(&r.semaphore, 999, 1000);
        KIRQL old;
        KeRaiseIrql(irql, &old);
        r.adjustment = 1;
        EXPECT_EQ(plat::TryExcept(release, &r), STATUS_SUCCESS);
        EXPECT_EQ(r.after, 1);
        EXPECT_EQ(plat::TryExcept(release, &r), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
        EXPECT_EQ(r.after, 1) << "nothing after the raise runs";
        // An inner frame takes its own raise; the outer one sees none.
        struct Nested {
            Release* inner;
            // Starts as success, so the later check also proves that the inner frame stored its
            // status.
            NTSTATUS innerStatus;
        } nested{&r, STATUS_SUCCESS};
        // The outer routine returns normally after the inner frame has taken the raise, hence
        // success here and the limit status only in innerStatus.
        EXPECT_EQ(plat::TryExcept(
                      [](void* context) {
                          auto* n = static_cast<Nested*>(context);
                          n->innerStatus = plat::TryExcept(
                              [](void* c) {
                                  KeReleaseSemaphore(&static_cast<Release*>(c)->semaphore, 0, 1, FALSE);
                              },
                              n->inner);
                      },
                      &nested),
                  STATUS_SUCCESS);
        EXPECT_EQ(nested.innerStatus, STATUS_SEMAPHORE_LIMIT_EXCEEDED);
        KeLowerIrql(old);
        EXPECT_EQ(KeReadStateSemaphore(&r.semaphore), 1000);
        EXPECT_TRUE(TakeFindings().empty());
    }
}

TEST_F(KernelCoreTest, WaitAtDispatchLevelIsCaught) {
    KEVENT e;
    // Already signalled, so the wait has nothing to block on and the finding is about the IRQL
    // alone.
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
    KeLowerIrql(old);
    EXPECT_TRUE(TookOneFinding("a wait at DISPATCH_LEVEL"));
    // A stall is allowed at any IRQL and moves virtual time.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The argument is in microseconds, so 5000 is the whole 5 ms on the clock. The wait before it
    // added nothing.
    KeStallExecutionProcessor(5000);
    KeLowerIrql(old);
    EXPECT_TRUE(TakeFindings().empty());
    EXPECT_EQ(plat::Now(), 5ms);
}

// The misuse is the point: the verifier has to catch what the analysis would refuse to build.
void ReleaseUnheldSpinLock(PKSPIN_LOCK lock, KIRQL irql) NO_THREAD_SAFETY_ANALYSIS {
    KeReleaseSpinLock(lock, irql);
}

TEST_F(KernelCoreTest, SpinLockMisuseIsCaught) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // A correct pair comes first: acquiring raises to DISPATCH_LEVEL and saves the old level,
    // which the release restores without a finding.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(TakeFindings().empty());

    KIRQL raised;
    // A release expects DISPATCH_LEVEL, so the level is raised by hand and the missing ownership
    // is all there is to report.
    KeRaiseIrql(DISPATCH_LEVEL, &raised);
    ReleaseUnheldSpinLock(&lock, raised);
    EXPECT_TRUE(TookOneFinding("not held"));

    KeRaiseIrql(DISPATCH_LEVEL, &raised);
    // The DpcLevel calls leave the IRQL alone. Lowering it while the lock is held therefore makes
    // the release run at level 0, which is what gets reported.
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeLowerIrql(PASSIVE_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_TRUE(TookOneFinding("KeReleaseSpinLockFromDpcLevel at IRQL 0"));
}

TEST_F(KernelCoreTest, MutexIsRecursiveForItsOwnerAndCaughtWhenReleasedByAnother) {
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    // The owner does not block on its own mutex, but each wait needs its own release: two here,
    // two below.
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    std::atomic<bool> got{false};
    PETHREAD other = plat::StartThread("other", nullptr, [&] {
        KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
        got = true;
        KeReleaseMutex(&m, FALSE);
    });
    plat::RunFor(1ms);
    KeReleaseMutex(&m, FALSE);
    plat::RunFor(1ms);
    EXPECT_FALSE(got);  // still held once
    KeReleaseMutex(&m, FALSE);
    // The other thread releases the mutex before it ends, so after this wait nobody holds it and
    // the test's further release comes from a thread that is not the owner.
    KeWaitForSingleObject(other, Executive, KernelMode, FALSE, nullptr);
    EXPECT_TRUE(got);
    ObDereferenceObject(other);
    KeReleaseMutex(&m, FALSE);
    EXPECT_TRUE(TookOneFinding("does not own it"));
}

// value turns from 0 to 42 once the routine is past its delay, and afterTerminate would show that
// the terminating call had returned.
struct ThreadArgs {
    int value;
    std::atomic<bool> afterTerminate{false};
};

void SystemThreadRoutine(PVOID p) {
    auto* args = static_cast<ThreadArgs*>(p);
    LARGE_INTEGER d = Relative(10ms);
    KeDelayExecutionThread(KernelMode, FALSE, &d);
    args->value = 42;
    PsTerminateSystemThread(STATUS_SUCCESS);
    args->afterTerminate = true;
}

TEST_F(KernelCoreTest, SystemThreadIsWaitableThroughItsHandle) {
    ThreadArgs args{0};
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, SystemThreadRoutine,
                                   &args),
              STATUS_SUCCESS);
    PVOID thread;
    // Waits take objects, not handles. The reference taken here keeps the thread object valid
    // after the handle is closed and after the thread has ended, and the type argument rejects a
    // handle to anything else.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(args.value, 42);
    EXPECT_FALSE(args.afterTerminate);
    // The routine's single 10 ms delay is all the time that passes, with nothing added for
    // starting or ending the thread.
    EXPECT_EQ(plat::Now(), 10ms);
}

// Ends its thread by returning, unlike SystemThreadRoutine, which terminates explicitly.
void EndAfterADelay(PVOID) {
    LARGE_INTEGER d = Relative(1ms);
    KeDelayExecutionThread(KernelMode, FALSE, &d);
}

// Closes the handle and drops the reference, so the caller keeps nothing of the ended thread. A
// failed ASSERT leaves only this helper, not the test that called it.
void RunThreadToItsEnd() {
    HANDLE handle;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EndAfterADelay, nullptr),
        STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
}

// The process's address space in bytes, from /proc/self/status.
size_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line reads like "VmSize:   20480 kB". Cutting the seven characters of the label leaves a
    // number that stoull reads past the blanks and up to the unit, so this example gives 20480 *
    // 1024 = 20971520 bytes.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    // Zero means the line was not found, which the caller rules out before it compares sizes.
    return 0;
}

// A machine that runs for long starts and ends threads all the while; the host's stacks of those that
// ended must not stay with it.
TEST_F(KernelCoreTest, EndedThreadsDoNotKeepTheirStacks) {
    // One thread runs before the measurement, so that whatever the host sets up once for a first
    // thread is not counted as growth.
    RunThreadToItsEnd();
    const size_t before = AddressSpaceBytes();
    ASSERT_GT(before, 0u);
    pthread_attr_t attr;
    size_t stack = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    constexpr int kThreads = 64;
    for (int i = 0; i < kThreads; ++i) RunThreadToItsEnd();
    // Leaves room for 16 default stacks out of 64 threads. With 8 MiB stacks the growth must stay
    // under 128 MiB, while keeping all of them would take 512 MiB.
    EXPECT_LT(AddressSpaceBytes(), before + kThreads / 4 * stack);
}

TEST_F(KernelCoreTest, ClockCallbacksRunInDueOrderOnTheClock) {
    std::vector<std::pair<int, LONGLONG>> ran;
    std::mutex m;
    auto record = [&](int id) {
        // Guards the list whichever thread the clock runs its callbacks on.
        std::lock_guard<std::mutex> lock(m);
        ran.emplace_back(id, plat::NowTicks());
    };
    // Scheduled out of order on purpose, for 3, 1 and 2 ms at 10000 ticks each. The one for 2 ms
    // is cancelled before it is due and must leave no entry.
    plat::ScheduleAt(30000, [&] { record(3); });
    plat::ScheduleAt(10000, [&] { record(1); });
    plat::ClockEvent cancelled = plat::ScheduleAt(20000, [&] { record(2); });
    EXPECT_TRUE(plat::CancelScheduled(cancelled));
    plat::RunFor(5ms);
    std::vector<std::pair<int, LONGLONG>> expected{{1, 10000}, {3, 30000}};
    EXPECT_EQ(ran, expected);
}

TEST_F(KernelCoreTest, RunUntilStopsWhenTheConditionHolds) {
    std::atomic<bool> flag{false};
    plat::ScheduleAt(70000, [&] { flag = true; });
    // Stops at 7 ms, when the callback at tick 70000 sets the flag, and not at the 1 s limit.
    EXPECT_TRUE(plat::RunUntil([&] { return flag.load(); }, 1s));
    EXPECT_EQ(plat::Now(), 7ms);
    // A condition that never holds uses up the whole limit: 7 + 20 = 27 ms.
    EXPECT_FALSE(plat::RunUntil([] { return false; }, 20ms));
    EXPECT_EQ(plat::Now(), 27ms);
}

}  // namespace

namespace {

// Two threads hand a token back and forth, each holding it 1 ms: time must add up exactly, which it
// only does when the clock never sees a false quiet between a signal and the wake-up.
TEST_F(KernelCoreTest, PingPongAddsUpToExactVirtualTime) {
    KEVENT ping, pong;
    // A synchronization event stays set until one wait consumes it, so a token handed over before
    // the other player waits is not lost.
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    constexpr int kRounds = 500;
    auto player = [](KEVENT* wait, KEVENT* set) {
        for (int i = 0; i < kRounds; ++i) {
            KeWaitForSingleObject(wait, Executive, KernelMode, FALSE, nullptr);
            LARGE_INTEGER d = Relative(1ms);
            KeDelayExecutionThread(KernelMode, FALSE, &d);
            KeSetEvent(set, IO_NO_INCREMENT, FALSE);
        }
    };
    PETHREAD a = plat::StartThread("ping", nullptr, [&] { player(&ping, &pong); });
    PETHREAD b = plat::StartThread("pong", nullptr, [&] { player(&pong, &ping); });
    // Both players begin by waiting, so this set brings the token into play. Without it the wait
    // for both threads would never end.
    KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
    PVOID both[] = {a, b};
    KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr);
    // Each of the two players holds the token 500 times for 1 ms, and never both at once: 1000 ms.
    // The very last set finds no waiter and changes nothing.
    EXPECT_EQ(plat::Now(), std::chrono::milliseconds(2 * kRounds));
    ObDereferenceObject(a);
    ObDereferenceObject(b);
}

}  // namespace
