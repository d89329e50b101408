/*
 * Arms faults on a booted machine before its device is plugged in, then streams ASIO and checks
 * what remains after removal. BootArmed comes first, StartAsio must succeed before the release
 * counts mean anything, and ExpectRemovedClean ends a run. The free functions count pool
 * allocations and choose which of them a sweep makes fail.
 */
#include "tests/dx610/fault_fixture.h"

#include <cstdlib>

#include "platform/kernel/pool.h"
#include "usb-driver/pipes/register_write_pool.h"

namespace dx610::test {

sim::Machine& FaultTest::BootArmed(const std::function<void()>& arm,
                                   const std::vector<RegistrySetting>& settings) {
    sim::MachineOptions options;
    options.plugDevice = false;
    std::vector<RegistrySetting> all{RegistrySetting::Dword("AsioBufferSize", kAsioFrames)};
    // The test's settings follow the default and are written in order, so a test's own
    // AsioBufferSize replaces kAsioFrames.
    all.insert(all.end(), settings.begin(), settings.end());
    sim::Machine& machine = BootWith(all, options);
    // Armed after the boot, so the boot's own allocations don't use up the failure count.
    if (arm) arm();
    machine.Plug();
    plat::PnpWaitIdle();
    plat::PoolClearFailures();
    return machine;
}

std::optional<plat::PnpState> FaultTest::DeviceState() {
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(M().DevicePdo());
    if (!info) return std::nullopt;
    return info->state;
}

bool FaultTest::StartAsio(AsioHost& host) {
    if (!host.DeviceOpen() || host.Open().readyTag != ASIO_READY_TAG) return false;
    if (!host.CreateBuffers({32, Probe().asioBufferSize, {0, 1}, {0, 1}}).ok) return false;
    host.Echo(0, 0);
    host.Echo(1, 1);
    return host.Start().ok;
}

bool FaultTest::RunReleases(AsioHost& host, size_t count, std::chrono::milliseconds limit) {
    if (host.Starts() == 0) return false;
    // Releases are counted per start. The check above keeps this index from wrapping below zero,
    // and the target is relative: with 7 releases so far and a count of 20, it is 27.
    const size_t start = host.Starts() - 1;
    const size_t target = host.Releases(start) + count;
    return M().RunUntil([&] { return host.Releases(start) >= target; }, limit);
}

void FaultTest::ExpectAsioStreams(AsioHost& host) {
    // Taken before the run, so packets played earlier don't count towards the 50.
    const size_t played = Dev().PlaybackPackets().size();
    EXPECT_TRUE(RunReleases(host, 20, std::chrono::seconds(2))) << "no period handed over";
    EXPECT_GT(Dev().PlaybackPackets().size(), played + 50) << "nothing played";
}

void FaultTest::ExpectRemovedClean() {
    M().Unplug();
    plat::PnpWaitIdle();
    ExpectNothingLeft();
}

void FaultTest::ExpectNothingLeft() {
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_EQ(plat::PoolOutstandingCount(plat::PoolTag("Wdm ")), 0u) << plat::PoolLeakReport();
}

uint64_t CountAllocations(const std::function<void()>& phase) {
    // A difference of running totals, so blocks freed during the phase still count.
    const uint64_t before = plat::PoolAllocationCount();
    phase();
    return plat::PoolAllocationCount() - before;
}

size_t PoolBlocks() {
    size_t blocks = 0;
    for (const plat::PoolTagUsage& u : plat::PoolOutstanding()) blocks += u.count;
    return blocks;
}

bool PoolAsClean(size_t clean) {
    constexpr size_t kRegisterPoolRoom =
        size_t{REGISTER_WRITE_POOL_CAPACITY - REGISTER_WRITE_POOL_INITIAL} * 4;
    const size_t now = PoolBlocks();
    // Fewer blocks than at clean fails as well as too many.
    return now >= clean && now <= clean + kRegisterPoolRoom;
}

std::vector<uint64_t> SweepSites(uint64_t n, uint64_t stride, uint64_t offset) {
    // Only the variable's presence matters, so even a value of 0 selects the full sweep. Otherwise
    // n 10, stride 3 and offset 1 give 1, 4 and 7. The stride must be at least 1 for the loop to
    // advance.
    if (std::getenv("DX610_FULL_SWEEPS")) stride = 1, offset = 0;
    std::vector<uint64_t> sites;
    for (uint64_t k = offset; k < n; k += stride) sites.push_back(k);
    return sites;
}

}  // namespace dx610::test
