// An ASIO host's life on the registered driver, in a host process of its own: load and init, buffers
// for both inputs and both outputs at the driver's preferred size, start, and the answer to the
// driver's reset request (stop, dispose, init, buffers at the new preferred size, start). What the host
// does with each half is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/asio/asio_host.h"

namespace rig {

// The device's samples are the upper 24 bits of the driver's words.
inline int32_t FromAsioWord(int32_t word) {
    return word >> 8;
}
inline int32_t ToAsioWord(int32_t sample) {
    return static_cast<int32_t>(static_cast<uint32_t>(sample) << 8);
}

// The half of one buffer switch, on the driver's thread.
struct AsioHalf {
    int32_t index = 0;
    const int32_t* in[2] = {};  // inputs A and B
    int32_t* out[2] = {};       // outputs left and right
    uint32_t frames = 0;
    uint64_t position = 0;  // frames handed over since the start, before this half
};

class AsioHostSession {
  public:
    using Work = std::function<void(const AsioHalf&)>;

    // latencies: read them after each createBuffers.
    AsioHostSession(const char* processName, Work work, bool latencies = false);
    // A stream still running stops and its buffers go; then the driver is released.
    ~AsioHostSession();
    AsioHostSession(const AsioHostSession&) = delete;
    AsioHostSession& operator=(const AsioHostSession&) = delete;

    // Each step false when it failed, with Why() and what the driver said.
    bool Open();  // the first registered driver
    bool Open(const plat::asio::AsioDriverEntry& driver);
    bool Init();
    bool QueryBufferSize();  // the preferred size becomes Frames()
    bool CreateBuffers();    // at Frames()
    bool Start();            // Position() begins again at 0
    bool Stop();
    bool DisposeBuffers();
    // The preferred size, its buffers and the start; the buffers go again when the start fails.
    bool Stream();
    // As hosts answer the driver's reset request, outside its callback; the first step that fails ends it.
    bool Reset();
    bool Close();  // stop, dispose, and the driver released

    plat::asio::AsioHost& Host() { return host_; }
    const plat::asio::AsioDriverEntry& Driver() const { return driver_; }
    uint32_t Frames() const { return frames_; }
    int32_t InputLatency() const { return inputLatency_; }
    int32_t OutputLatency() const { return outputLatency_; }
    size_t ResetRequests() const;  // asioMessage(kAsioResetRequest) received

    const std::string& Why() const { return why_; }
    HRESULT LoadResult() const { return loadResult_; }
    ASIOError Error() const { return error_; }  // of the last call that failed
    const std::string& DriverMessage() const { return driverMessage_; }

  private:
    bool Failed(const std::string& call, ASIOError error);
    void Switch(int32_t index);

    Work work_;
    bool latencies_;
    plat::asio::AsioHost host_;
    plat::asio::AsioDriverEntry driver_;
    uint32_t frames_ = 0;
    int32_t inputLatency_ = 0, outputLatency_ = 0;
    const ASIOBufferInfo* in_[2] = {};
    const ASIOBufferInfo* out_[2] = {};
    uint64_t position_ = 0;  // only the switch thread writes it while the stream runs
    bool running_ = false, buffers_ = false;
    std::string why_;
    HRESULT loadResult_ = S_OK;
    ASIOError error_ = ASE_OK;
    std::string driverMessage_;
};

}  // namespace rig
