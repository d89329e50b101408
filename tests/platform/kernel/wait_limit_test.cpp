// The booting thread's bound on waiting outside RunFor: a thread that waits for what never comes,
// while the machine's time runs on, ends the run at once with every thread's wait; waits that end,
// and RunFor and RunUntil of any length, are within it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/kernel/boot.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"

namespace {

using namespace std::chrono_literals;

class WaitLimitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::VerifierTakeFindings();
        plat::VerifierSetHandler([](const std::string&) {});
    }
    void TearDown() override {
        for (const std::string& finding : plat::VerifierTakeFindings()) ADD_FAILURE() << finding;
        plat::VerifierSetHandler(nullptr);
    }
    static void Boot() {
        plat::BootOptions options;
        options.waitLimit = 1s;
        plat::KernelBoot(options);
        plat::AttachCurrentThread("test");
    }
    static void ShutDown() {
        plat::DetachCurrentThread();
        plat::KernelShutdown();
    }
    // A thread that keeps the machine's time moving, 10 ms a step, until told to stop.
    static PETHREAD StartTicker(std::atomic<bool>& stop) {
        return plat::StartThread("ticker", nullptr, [&stop] {
            LARGE_INTEGER step;
            step.QuadPart = -100000;
            while (!stop.load()) KeDelayExecutionThread(KernelMode, FALSE, &step);
        });
    }
    static void Join(PETHREAD thread) {
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
    }
};

TEST_F(WaitLimitTest, WaitsThatEndAndRunsOfAnyLengthAreWithinTheLimit) {
    Boot();
    std::atomic<bool> stop{false};
    PETHREAD ticker = StartTicker(stop);
    plat::RunFor(10s);
    EXPECT_FALSE(plat::RunUntil([] { return false; }, 5s));
    for (int i = 0; i < 3; ++i) {
        // Each wait is under the limit, and a RunFor between them starts the count again.
        LARGE_INTEGER wait;
        wait.QuadPart = -7000000;
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
        plat::RunFor(1ms);
    }
    stop = true;
    Join(ticker);
    ShutDown();
}

using WaitLimitDeathTest = WaitLimitTest;

TEST_F(WaitLimitDeathTest, AWaitForWhatNeverComesEndsTheRunWithEveryThreadsWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Boot();
            std::atomic<bool> stop{false};
            StartTicker(stop);
            KEVENT never;
            KeInitializeEvent(&never, NotificationEvent, FALSE);
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
        },
        "the thread 'test' waited 1\\.0[0-9]* s of virtual time outside RunFor and RunUntil.*\n"
        "  thread 'test': blocked in a wait \\(KeWaitForSingleObject since [0-9.]+ s\\).*"
        "thread 'ticker': blocked in a wait \\(delay since [0-9.]+ s\\)");
}

// Many short waits in a row count together: a loop that polls for what never comes is caught too.
TEST_F(WaitLimitDeathTest, ShortWaitsInARowCountTogether) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Boot();
            LARGE_INTEGER step;
            step.QuadPart = -100000;
            for (;;) KeDelayExecutionThread(KernelMode, FALSE, &step);
        },
        "the thread 'test' waited 1\\.0[0-9]* s of virtual time outside RunFor and RunUntil");
}

}  // namespace
