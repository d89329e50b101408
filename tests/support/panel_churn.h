// The churn the soaks make through the control panel while the streams run: the tuner page becoming
// active or stopping being so (its readings polled while it is), and the system page setting another
// ASIO buffer size, which the driver asks the ASIO host to take with a reset.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/control_client.h"

namespace dx610::test {

// The sizes the system page's latency slider offers.
inline constexpr uint32_t kAsioBufferSizes[] = {256, 512, 1024, 2048};

class PanelChurn {
  public:
    // A number below n, from the soak's seed.
    using Pick = std::function<uint64_t(uint64_t n)>;

    // size: the ASIO buffer size the machine booted with.
    PanelChurn(ControlClient& panel, uint32_t size) : panel_(panel), requested_(size) {}

    ::testing::AssertionResult ToggleTuner();
    // Another size than the one asked for last.
    ::testing::AssertionResult OtherBufferSize(const Pick& pick);
    // A reading while the tuner page is active; nothing otherwise.
    ::testing::AssertionResult PollTuner();
    // At the end: the tuner stops if it runs (not counted among the churn's stops).
    ::testing::AssertionResult StopTuner();

    bool TunerOn() const { return tunerOn_; }
    uint32_t Requested() const { return requested_; }  // the size the panel asked for last
    const std::string& What() const { return what_; }  // the last change, for the soak's log
    size_t TunerStarts() const { return tunerStarts_; }
    size_t TunerStops() const { return tunerStops_; }
    size_t SizeChanges() const { return sizeChanges_; }
    size_t ReadingPolls() const { return readingPolls_; }

  private:
    ::testing::AssertionResult Sent(const char* what, const ControlReply& reply);

    ControlClient& panel_;
    bool tunerOn_ = false;
    uint32_t requested_;
    std::string what_;
    size_t tunerStarts_ = 0, tunerStops_ = 0, sizeChanges_ = 0, readingPolls_ = 0;
};

}  // namespace dx610::test
