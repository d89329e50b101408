// Gives each test its own simulated machine (made by the test, so it can set options first); fails
// the test on any verifier finding it did not take and on pool left at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace plat::test {

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    sim::Machine& Boot(sim::MachineOptions options = {});
    // The schedule's seed of the machines booted from now on whose options name none.
    void SetSeed(uint64_t seed) { seed_ = seed; }
    // Shuts the machine down now (drivers unload); the end-of-test checks still run in TearDown.
    void ShutDown();
    sim::Machine& M() { return *machine_; }

    std::vector<std::string> TakeFindings();

  private:
    std::unique_ptr<sim::Machine> machine_;
    std::optional<uint64_t> seed_;
};

}  // namespace plat::test
