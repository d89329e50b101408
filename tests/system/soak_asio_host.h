// The ASIO host of the system soak: AsioDX610 loaded through COM in a host process, recording both
// inputs and playing a counter of its own on both outputs, full duplex at the driver's preferred size
// (the rig's host session). Its own translation unit: the host's COM declarations and the kernel's do
// not meet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dx610::soak {

// One input half as the host got it: device samples of inputs A and B.
struct AsioHalf {
    int32_t index = 0;
    const int32_t* a = nullptr;
    const int32_t* b = nullptr;
    uint32_t frames = 0;
};

class SoakAsioHost {
  public:
    // output(k) gives the 24-bit samples of output frame k of the current run, left and right.
    using Output = std::function<void(uint64_t k, int32_t* left, int32_t* right)>;
    using Input = std::function<void(const AsioHalf&)>;

    SoakAsioHost(Input input, Output output);
    ~SoakAsioHost();
    SoakAsioHost(const SoakAsioHost&) = delete;
    SoakAsioHost& operator=(const SoakAsioHost&) = delete;

    // Load, init, buffers at the preferred size and start; empty on success, else what failed.
    std::string Open();
    std::string Start();  // the output counter begins again at 0
    std::string Stop();
    // The host's answer to a reset request: stop, dispose, init again, buffers at the new preferred
    // size, start.
    std::string Reset();
    // Stop, dispose and the driver released.
    std::string Close();

    uint32_t Frames() const;
    size_t ResetRequests() const;  // asioMessage(kAsioResetRequest) received

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dx610::soak
