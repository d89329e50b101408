// Pool allocations failing one at a time, each in a machine of its own, through the device's start,
// the start of full-duplex ASIO streaming (with the tuner on as a second client) and its first
// periods, and the end of it all: the device starts or fails its start cleanly, a failed request can
// be made again and the engine streams once memory is back, and every removal leaves nothing behind.
// The default run takes every few sites; DX610_FULL_SWEEPS=1 takes them all.
#include <gtest/gtest.h>

#include <map>

#include "platform/kernel/pool.h"
#include "shared/control_codes.h"
#include "tests/dx610/fault_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class FaultPoolSweepTest : public FaultTest {
  protected:
    // The sites of a phase, measured on a device that has started and, with streaming, streams.
    uint64_t MeasureSites(bool streaming, const std::function<void(std::optional<AsioHost>&)>& phase) {
        BootArmed({});
        uint64_t sites = 0;
        {
            std::optional<AsioHost> host;
            if (streaming) {
                host.emplace();
                EXPECT_TRUE(StartAsio(*host));
                EXPECT_TRUE(RunReleases(*host, 4, 1s));
            }
            sites = CountAllocations([&] { phase(host); });
        }
        ShutDown();
        RecordProperty("sites", static_cast<int>(sites));
        return sites;
    }
};

struct StartCase {
    const char* name;
    bool midiOnly;
    uint64_t stride;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class FaultPoolStartSweepTest : public FaultPoolSweepTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FaultPoolStartSweepTest, EachAllocationOfTheStartFailingStartsTheDeviceOrFailsTheStartCleanly) {
    const StartCase& c = GetParam();
    std::vector<RegistrySetting> settings;
    if (c.midiOnly) settings.push_back(RegistrySetting::Dword("MidiOnlyMode", 1));
    uint64_t sites = 0;
    BootArmed([&] { sites = plat::PoolAllocationCount(); }, settings);
    sites = plat::PoolAllocationCount() - sites;
    ASSERT_EQ(DeviceState(), plat::PnpState::Started);
    ShutDown();
    ASSERT_GT(sites, 100u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k : SweepSites(sites, c.stride)) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        BootArmed([&] { plat::PoolFailAfter(static_cast<ULONG>(k)); }, settings);
        const std::optional<plat::PnpState> state = DeviceState();
        if (state == plat::PnpState::Started) {
            ASSERT_NE(Fdo(), nullptr);
            EXPECT_TRUE(Probe().hasSurface);
            AsioHost host;
            // Settings that could not be read leave the device in audio mode, the default.
            if (Probe().audioMode == 0) {
                // A MIDI-only device answers the ASIO driver's open without audio.
                EXPECT_EQ(host.Open().readyTag, 0u);
                ++outcomes["started"];
            } else if (Dev().State().fpga.configured) {
                EXPECT_TRUE(StartAsio(host));
                ExpectAsioStreams(host);
                EXPECT_TRUE(host.Stop().ok);
                ++outcomes["started"];
            } else {
                // A download cut short by a lost URB still starts the device; its FPGA stays deaf.
                ++outcomes["started without FPGA"];
            }
        } else if (state == plat::PnpState::StartFailed) {
            EXPECT_EQ(Fdo(), nullptr) << "the failed start's removal left the device";
            EXPECT_FALSE(DriverLoaded());
            ++outcomes["start failed"];
        } else {
            // The bus or the PnP manager ran out before the driver's start: no device of the driver.
            EXPECT_EQ(Fdo(), nullptr);
            ++outcomes["not added"];
        }
        ExpectRemovedClean();
        ShutDown();
        if (HasFailure()) break;
    }
    EXPECT_GT(outcomes["started"], 0);
    EXPECT_GT(outcomes["start failed"], 0);
    for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultPoolStartSweepTest,
                         ::testing::Values(StartCase{"Audio", false, 11}, StartCase{"MidiOnly", true, 13}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// The host's open of the control device, its buffers and start with the tuner's start beside them, the
// first periods and the surface reports' register writes: a request that failed is made again on the
// same handle (or a new one when the open failed) and streaming starts.
TEST_F(FaultPoolSweepTest, EachAllocationOfTheStreamingStartFailingLeavesAnEngineThatStreams) {
    const auto phase = [&](std::optional<AsioHost>& host) {
        host.emplace();
        if (host->DeviceOpen()) host->Send(IOCTL_PANEL_TUNER_START, nullptr, 0, 0);
        if (StartAsio(*host)) RunReleases(*host, 4, 1s);
    };
    const uint64_t sites = MeasureSites(false, phase);
    ASSERT_GT(sites, 10u);

    int retried = 0;
    for (uint64_t k : SweepSites(sites, 4)) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        BootArmed({});
        {
            std::optional<AsioHost> host;
            plat::PoolFailAfter(static_cast<ULONG>(k));
            host.emplace();
            const bool tuner = host->DeviceOpen() && host->Send(IOCTL_PANEL_TUNER_START, nullptr, 0, 0).ok;
            const bool started = StartAsio(*host);
            if (started) RunReleases(*host, 4, 1s);
            plat::PoolClearFailures();
            if (!host->DeviceOpen()) {
                host.reset();
                host.emplace();
            }
            if (!tuner) {
                EXPECT_TRUE(host->Send(IOCTL_PANEL_TUNER_START, nullptr, 0, 0).ok);
            }
            if (!started) {
                host->Stop();
                host->Dispose();
                ASSERT_TRUE(StartAsio(*host)) << "a request failed again once memory was back";
                ++retried;
            }
            ExpectAsioStreams(*host);
            EXPECT_EQ(Engine().activeClients, 2u) << "the tuner and the ASIO host";
            EXPECT_TRUE(host->Stop().ok);
            EXPECT_TRUE(host->Send(IOCTL_PANEL_TUNER_STOP, nullptr, 0, 0).ok);
        }
        ExpectRemovedClean();
        ShutDown();
        if (HasFailure()) break;
    }
    RecordProperty("requests made again", retried);
}

struct EndCase {
    const char* name;
    bool stopFirst;  // the host stops and disposes its buffers before the device goes
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

// The host keeps the control device open through the surprise removal, so the removal itself waits
// for the handle's close and comes after the failures are cleared: the PnP manager deletes a device
// whose removal request it could not allocate without telling its drivers.
class FaultPoolEndSweepTest : public FaultPoolSweepTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FaultPoolEndSweepTest, EachAllocationOfTheEndFailingLeavesNothing) {
    const bool stopFirst = GetParam().stopFirst;
    const auto end = [&](std::optional<AsioHost>& host) {
        if (stopFirst) {
            host->Stop();
            host->Dispose();
        }
        M().Unplug();
        plat::PnpWaitIdle();
    };
    const uint64_t sites = MeasureSites(true, end);
    ASSERT_GT(sites, 0u);

    int unsent = 0;
    for (uint64_t k : SweepSites(sites, stopFirst ? 5 : 1)) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        BootArmed({});
        {
            std::optional<AsioHost> host;
            host.emplace();
            ASSERT_TRUE(StartAsio(*host));
            ASSERT_TRUE(RunReleases(*host, 4, 1s));
            plat::PoolFailAfter(static_cast<ULONG>(k));
            if (stopFirst) {
                host->Stop();
                host->Dispose();
            }
            M().Unplug();
            plat::PnpWaitIdle();
            plat::PoolClearFailures();
            const std::optional<plat::PnpState> state = DeviceState();
            host.reset();  // a host that goes away: its handle's clean-up and close
            plat::PnpWaitIdle();
            if (state == plat::PnpState::SurpriseRemoved) {
                ExpectNothingLeft();
            } else {
                // The PnP manager could not ask the bus for its devices: the machine's shutdown
                // removes the device, and the fixture checks that it left nothing.
                EXPECT_EQ(state, plat::PnpState::Started);
                ++unsent;
            }
        }
        ShutDown();
        if (HasFailure()) break;
    }
    RecordProperty("removals not sent", unsent);
}

INSTANTIATE_TEST_SUITE_P(Ends, FaultPoolEndSweepTest,
                         ::testing::Values(EndCase{"HostStopsThenDeviceRemoved", true},
                                           EndCase{"DeviceRemovedWhileStreaming", false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dx610::test
