// An ASIO host that plays a constant on each of the device's two outputs, for tests that stream
// Windows audio beside it. Its own translation unit: the host's COM declarations and the kernel's
// do not meet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace wdm::test {

class AsioConstantHost {
  public:
    AsioConstantHost();
    ~AsioConstantHost();
    AsioConstantHost(const AsioConstantHost&) = delete;
    AsioConstantHost& operator=(const AsioConstantHost&) = delete;

    // Loads and initialises the registered driver, sets the rate, makes output buffers 0 and 1 at the
    // preferred size, fills every half with the 32-bit words given and starts. Empty on success, else
    // what failed.
    std::string Start(double rate, int32_t left, int32_t right);
    std::string Stop();
    uint64_t SwitchCount() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace wdm::test
