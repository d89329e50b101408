// The accounting of the time spent in each module's code: nested calls pause the one around them, a
// blocked stretch is charged to nobody, code is charged to the module that holds it, and nothing is
// counted while the accounting is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/kernel/code_accounting.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t Nanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Some work that takes a measurable time.
void Work() {
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 200000; ++i) sum = sum + i * i;
}

// Code of this program, to be named to the accounting.
void __attribute__((noinline)) ProgramCode() {
    Work();
}

class CodeAccountingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::CodeAccountingReset();
        plat::CodeAccountingEnable(true);
    }
    void TearDown() override { plat::CodeAccountingEnable(false); }
    static plat::CodeAccountUsage Usage(const char* name) { return plat::CodeAccountUsageOf(name); }
};

TEST_F(CodeAccountingTest, ANestedCallPausesTheOneAroundIt) {
    const Clock::time_point begin = Clock::now();
    {
        plat::CodeCall outer("outer");
        Work();
        plat::CodeCall inner("inner");
        Work();
    }
    const int64_t elapsed = Nanoseconds(Clock::now() - begin);
    const plat::CodeAccountUsage outer = Usage("outer"), inner = Usage("inner");
    EXPECT_EQ(outer.calls, 1u);
    EXPECT_EQ(inner.calls, 1u);
    EXPECT_GT(outer.nanoseconds, 0u);
    EXPECT_GT(inner.nanoseconds, 0u);
    // Charged once each: the two stretches lie apart inside the elapsed time.
    EXPECT_LE(static_cast<int64_t>(outer.nanoseconds + inner.nanoseconds), elapsed);
}

TEST_F(CodeAccountingTest, ABlockedStretchIsChargedToNobody) {
    const Clock::time_point begin = Clock::now();
    Clock::time_point blockedFrom, blockedTo;
    {
        plat::CodeCall call("waiter");
        plat::CodeCall blocked{plat::CodeCall::Blocked{}};
        blockedFrom = Clock::now();
        Work();
        blockedTo = Clock::now();
    }
    const int64_t elapsed = Nanoseconds(Clock::now() - begin);
    EXPECT_LE(static_cast<int64_t>(Usage("waiter").nanoseconds),
              elapsed - Nanoseconds(blockedTo - blockedFrom));
}

// The accounting's own clock reads are not the code's: calls that do nothing are charged next to
// nothing, where each would otherwise carry about one read of the clock. The least of a few rounds,
// so that a preemption of the test in one round does not decide it.
TEST_F(CodeAccountingTest, EmptyCallsAreChargedNextToNothing) {
    constexpr int kRounds = 5;
    constexpr int kCalls = 20000;
    double least = 1.0;
    for (int round = 0; round < kRounds; ++round) {
        plat::CodeAccountingReset();
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < kCalls; ++i) plat::CodeCall empty("empty");
        const int64_t elapsed = Nanoseconds(Clock::now() - begin);
        const plat::CodeAccountUsage usage = Usage("empty");
        EXPECT_EQ(usage.calls, static_cast<uint64_t>(kCalls));
        least = std::min(least, static_cast<double>(usage.nanoseconds) / static_cast<double>(elapsed));
    }
    EXPECT_LT(least, 0.15) << "of the time the empty calls took, this much was charged to them";
}

TEST_F(CodeAccountingTest, CodeIsChargedToTheModuleThatHoldsItWhileItIsNamed) {
    const auto* code = reinterpret_cast<const void*>(&ProgramCode);
    const uint64_t platformCalls = Usage(plat::kPlatformAccount).calls;
    plat::CodeAccountAddModule("program", code);
    {
        plat::CodeCall call(code);
        ProgramCode();
    }
    plat::CodeAccountRemoveModule(code);
    {
        plat::CodeCall call(code);
        ProgramCode();
    }
    EXPECT_EQ(Usage("program").calls, 1u);
    EXPECT_GT(Usage("program").nanoseconds, 0u);
    EXPECT_EQ(Usage(plat::kPlatformAccount).calls, platformCalls + 1) << "in no named module";
}

TEST_F(CodeAccountingTest, NothingIsCountedWhileOff) {
    plat::CodeAccountingEnable(false);
    {
        plat::CodeCall call("quiet");
        Work();
    }
    plat::CodeAccountingEnable(true);
    EXPECT_EQ(Usage("quiet").calls, 0u);
    EXPECT_EQ(Usage("quiet").nanoseconds, 0u);
}

// A call that began while the accounting was off stays uncharged after it is turned on, and one that
// began while it was on is closed as usual after it is turned off.
TEST_F(CodeAccountingTest, ACallKeepsTheStateItBeganIn) {
    plat::CodeAccountingEnable(false);
    {
        plat::CodeCall early("early");
        plat::CodeAccountingEnable(true);
        Work();
    }
    {
        plat::CodeCall late("late");
        Work();
        plat::CodeAccountingEnable(false);
    }
    EXPECT_EQ(Usage("early").calls, 0u);
    EXPECT_EQ(Usage("early").nanoseconds, 0u);
    EXPECT_EQ(Usage("late").calls, 1u);
    EXPECT_GT(Usage("late").nanoseconds, 0u);
}

}  // namespace
