// The deterministic schedule: the machine's threads take one turn at a time in an order that follows
// from the seed alone; a contended spin lock blocks its acquirer while time goes on; a machine that can
// never wake again is reported at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/boot.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"

namespace {

using namespace std::chrono_literals;

// Boots its own kernels, each with the seed the test gives.
class ScheduleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::VerifierTakeFindings();
        plat::VerifierSetHandler([](const std::string&) {});
    }
    void TearDown() override {
        for (const std::string& finding : plat::VerifierTakeFindings()) ADD_FAILURE() << finding;
        plat::VerifierSetHandler(nullptr);
    }

    static void Boot(uint64_t seed) {
        plat::BootOptions options;
        options.seed = seed;
        plat::KernelBoot(options);
        plat::AttachCurrentThread("test");
    }
    static void ShutDown() {
        plat::DetachCurrentThread();
        plat::KernelShutdown();
    }
    // Runs threads that each reach a scheduling point between every two steps of theirs; a step
    // runs the function with the thread's number.
    static void RunThreads(int threads, int steps, const std::function<void(int)>& step) {
        std::vector<PETHREAD> started;
        for (int t = 0; t < threads; ++t) {
            started.push_back(plat::StartThread("worker", nullptr, [=] {
                for (int i = 0; i < steps; ++i) {
                    step(t);
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    KeLowerIrql(old);
                }
            }));
        }
        for (PETHREAD t : started) {
            KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(t);
        }
    }

    struct Run {
        std::vector<int> order;  // which thread took each turn of the lock
        uint64_t interleaving = 0;
    };
    static Run OrderOfTurns(uint64_t seed) {
        Boot(seed);
        Run run;
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        RunThreads(3, 20, [&](int t) {
            KIRQL irql;
            KeAcquireSpinLock(&lock, &irql);
            run.order.push_back(t);
            KeReleaseSpinLock(&lock, irql);
        });
        run.interleaving = plat::InterleavingHash();
        ShutDown();
        return run;
    }
    // Threads that read a counter, reach a scheduling point and write it back plus one: a lost update
    // is a fault that shows only in some interleavings.
    static int CountWithLostUpdates(uint64_t seed) {
        Boot(seed);
        int counter = 0;
        RunThreads(2, 2, [&](int) {
            const int seen = counter;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeLowerIrql(old);
            counter = seen + 1;
        });
        ShutDown();
        return counter;
    }
};

bool Deterministic() {
    plat::KernelBoot();
    const bool deterministic = plat::DeterministicSchedule();
    plat::KernelShutdown();
    return deterministic;
}

TEST_F(ScheduleTest, OneSeedGivesOneOrderAndSeedsGiveDifferentOrders) {
    if (!Deterministic()) GTEST_SKIP() << "the free schedule leaves the order to the host";
    std::set<std::vector<int>> orders;
    std::set<uint64_t> interleavings;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const Run run = OrderOfTurns(seed);
        ASSERT_EQ(run.order.size(), 60u);
        const Run again = OrderOfTurns(seed);
        EXPECT_EQ(again.order, run.order) << "seed " << seed;
        EXPECT_EQ(again.interleaving, run.interleaving) << "seed " << seed;
        orders.insert(run.order);
        interleavings.insert(run.interleaving);
    }
    EXPECT_GE(orders.size(), 5u);
    EXPECT_EQ(interleavings.size(), 6u);
}

// What a failing seeded test prints is enough to see the failure again.
TEST_F(ScheduleTest, AFaultThatOneSeedShowsShowsAgainWithThatSeed) {
    if (!Deterministic()) GTEST_SKIP() << "the free schedule leaves the order to the host";
    bool lost = false, kept = false;
    for (uint64_t seed = 1; seed <= 64 && !(lost && kept); ++seed) {
        const int count = CountWithLostUpdates(seed);
        EXPECT_EQ(plat::ScheduleSeed(), seed);
        EXPECT_EQ(CountWithLostUpdates(seed), count) << "seed " << seed;
        (count == 4 ? kept : lost) = true;
    }
    EXPECT_TRUE(lost) << "no seed interleaved the read and the write";
    EXPECT_TRUE(kept) << "no seed ran the threads one after the other";
}

// A thread alone on the machine that waits out its own time-outs takes each turn back from the clock
// without a host thread being woken: the turns are all there, the wake-ups are not.
TEST_F(ScheduleTest, AThreadWaitingOutItsOwnTimeOutsTakesTheTurnBackWithoutAWakeUp) {
    if (!Deterministic()) GTEST_SKIP() << "the free schedule hands no turns";
    Boot(3);
    plat::Scheduler& scheduler = plat::Scheduler::Get();
    const plat::VirtualDuration start = plat::Now();
    const uint64_t turns = scheduler.HandOffs();
    const uint64_t switches = scheduler.ThreadSwitches();
    for (int i = 0; i < 50; ++i) {
        LARGE_INTEGER interval{.QuadPart = -10000};  // 1 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    EXPECT_EQ(plat::Now() - start, 50ms);
    EXPECT_GE(scheduler.HandOffs() - turns, 100u);  // to the clock and back, every time
    EXPECT_LT(scheduler.ThreadSwitches() - switches, 5u);
    ShutDown();
}

// The holder stalls in virtual time with the lock held; the acquirer must not spin on the one turn the
// holder and the clock need.
TEST_F(ScheduleTest, AContendedSpinLockBlocksItsAcquirerWhileTheHolderStalls) {
    if (!Deterministic()) GTEST_SKIP() << "a spinning acquirer keeps a free-running clock from moving";
    Boot(7);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    plat::VirtualDuration acquiredAt{};
    PETHREAD acquirer = plat::StartThread("acquirer", nullptr, [&] {
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        acquiredAt = plat::Now();
        KeReleaseSpinLock(&lock, irql);
    });
    const plat::VirtualDuration start = plat::Now();
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    for (int i = 0; i < 10; ++i) KeStallExecutionProcessor(100);
    KeReleaseSpinLock(&lock, irql);
    KeWaitForSingleObject(acquirer, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(acquirer);
    EXPECT_GE(acquiredAt - start, 1ms);
    ShutDown();
}

// A holder that may not wait lets another thread run until that one waits for its lock; with nobody
// left to run, the wait ends with the condition unmet.
TEST_F(ScheduleTest, AHolderThatMayNotWaitLetsOthersRunUntilOneWaitsForItsLock) {
    Boot(11);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<bool> acquired{false};
    PETHREAD acquirer = plat::StartThread("acquirer", nullptr, [&] {
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        acquired = true;
        KeReleaseSpinLock(&lock, irql);
    });
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    EXPECT_TRUE(plat::SpinLockHeldByCurrentThread(&lock));
    EXPECT_FALSE(plat::SpinLockWaited(&lock));
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    EXPECT_TRUE(plat::LetOthersRunUntil([&] { return plat::SpinLockWaited(&lock); }));
    EXPECT_FALSE(acquired);
    KeReleaseSpinLock(&lock, irql);
    KeWaitForSingleObject(acquirer, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(acquirer);
    EXPECT_TRUE(acquired);
    EXPECT_FALSE(plat::SpinLockHeldByCurrentThread(&lock));
    EXPECT_FALSE(plat::LetOthersRunUntil([] { return false; }));
    ShutDown();
}

struct AcquireSeen {
    std::thread::id thread;
    PKSPIN_LOCK lock = nullptr;
    bool heldAlready = true;
    int calls = 0;
};

void NoteAcquire(PKSPIN_LOCK lock, void* context) {
    auto& seen = *static_cast<AcquireSeen*>(context);
    if (seen.thread != std::this_thread::get_id()) return;
    seen.lock = lock;
    seen.heldAlready = plat::SpinLockHeldByCurrentThread(lock);
    ++seen.calls;
}

TEST_F(ScheduleTest, TheAcquireHookSeesEachLockBeforeItIsTaken) {
    Boot(3);
    static AcquireSeen seen;  // a late call on another thread still finds it
    seen = AcquireSeen{std::this_thread::get_id()};
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    plat::SetSpinLockAcquireHook(NoteAcquire, &seen);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    KeReleaseSpinLock(&lock, irql);
    plat::SetSpinLockAcquireHook(nullptr, nullptr);
    KeAcquireSpinLock(&lock, &irql);
    KeReleaseSpinLock(&lock, irql);
    EXPECT_EQ(seen.lock, &lock);
    EXPECT_FALSE(seen.heldAlready);
    EXPECT_EQ(seen.calls, 1);
    ShutDown();
}

using ScheduleDeathTest = ScheduleTest;

// The free schedule's watchdog waits ten seconds of real time before it tells.
TEST_F(ScheduleDeathTest, AMachineThatCanNeverWakeIsADeadlockAtOnce) {
    if (!Deterministic()) GTEST_SKIP() << "the free schedule's watchdog tells after a while";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            plat::VerifierSetHandler(nullptr);
            Boot(1);
            KEVENT never;
            KeInitializeEvent(&never, NotificationEvent, FALSE);
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
        },
        "deadlock: every thread waits and nothing is scheduled.*thread 'test': blocked in a wait");
}

}  // namespace
