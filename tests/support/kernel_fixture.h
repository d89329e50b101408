// Gives each test a freshly booted kernel; fails the test on any verifier finding it did not take,
// and on pool left allocated at its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat::test {

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Findings reported so far; taken findings no longer fail the test.
    std::vector<std::string> TakeFindings();
    // True when exactly one finding was reported and it contains the text.
    bool TookOneFinding(const std::string& text);
};

}  // namespace plat::test
