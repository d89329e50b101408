/*
 * Adds a GoogleTest listener that prints the schedule seed of each failed test, and says when the
 * schedule was free.
 */
#include "tests/support/seed_listener.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "platform/kernel/boot.h"

namespace plat::test {
namespace {

class SeedListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        // Runs after the fixture's TearDown, so failures added there count.
        if (!info.result()->Failed()) return;
        std::printf("[   SEED   ] %s.%s ran with DX610_SEED=%llu%s\n", info.test_suite_name(), info.name(),
                    static_cast<unsigned long long>(ScheduleSeed()),
                    DeterministicSchedule() ? "" : " (free schedule: the run cannot be repeated)");
        // Flushed so that a later crash cannot lose the line.
        std::fflush(stdout);
    }
};

}  // namespace

void InstallSeedListener() {
    static std::once_flag once;
    // GoogleTest owns the appended listener and deletes it; a second one would print each seed
    // twice.
    std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new SeedListener); });
}

}  // namespace plat::test
