// Fault runs on a DX-610 that is plugged in only after the test has armed its faults (pool failures,
// endpoint scripts), with full-duplex ASIO streaming through the control device, and the checks that
// end every run: the device gone, the driver unloaded and none of its pool left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/support/asio_host.h"

namespace dx610::test {

class FaultTest : public EngineTest {
  protected:
    // Boots with the device unplugged, runs arm, plugs the device in and waits until PnP is idle; the
    // pool failures armed are cleared then. The ASIO buffer size is kAsioFrames. The engine entries of the
    // base work on this device; its model is Dev(), its host controller M().Controller().
    sim::Machine& BootArmed(const std::function<void()>& arm,
                            const std::vector<RegistrySetting>& settings = {});
    sim::Dx610Model& Dev() { return M().Device(); }
    std::optional<plat::PnpState> DeviceState();

    // Buffers of the device's buffer size (kAsioFrames unless its settings could not be read) on inputs
    // A and B and outputs 0 and 1, each output playing its input back, and the start; false at the first
    // request that fails.
    static constexpr uint32_t kAsioFrames = 256;
    bool StartAsio(AsioHost& host);
    // Until the host's last start has had this many more releases.
    bool RunReleases(AsioHost& host, size_t count, std::chrono::milliseconds limit);
    // The engine hands the host its periods and plays to the device.
    void ExpectAsioStreams(AsioHost& host);

    // Unplugs the device (no handle may be open) and checks that the removal left nothing behind.
    void ExpectRemovedClean();
    void ExpectNothingLeft();
};

// The allocation attempts of the pool that the phase makes.
uint64_t CountAllocations(const std::function<void()>& phase);

// Whether the pool holds as many blocks as it did at clean, give or take what the register writes'
// pool keeps of a burst (up to its room: a context with its buffer, its URB and its IRP each). The
// driver's unload at the end finds any block really lost.
bool PoolAsClean(size_t clean);
size_t PoolBlocks();

// The runs of a sweep over n sites: all of them, or every stride-th from offset when the environment
// variable DX610_FULL_SWEEPS is not set.
std::vector<uint64_t> SweepSites(uint64_t n, uint64_t stride, uint64_t offset = 0);

}  // namespace dx610::test
