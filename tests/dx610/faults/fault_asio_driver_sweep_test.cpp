// The ASIO driver as a host meets it, with one resource failing at a time: every heap block, handle
// and thread the host's process asks for, then every pool allocation made meanwhile, from the driver's
// load through init, createBuffers, start, streaming (past a status poll), stop, disposeBuffers and
// the release. The failed call reports an ASIO error (a load or init that fails says so), the host's
// process holds nothing of the driver afterwards, the USB driver has no client and no pool left over,
// and a new host streams. The default run takes every few sites; DX610_FULL_SWEEPS=1 takes them all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/win32/resource_failure.h"
#include "tests/dx610/asio_driver_fixture.h"
#include "tests/dx610/fault_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

enum class Injection { UserResources, Pool };

struct SweepCase {
    const char* name;
    Injection injection;
    uint64_t stride;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

uint64_t Attempts(Injection injection) {
    return injection == Injection::Pool ? plat::PoolAllocationCount() : plat::win32::UserAttemptCount();
}

void FailAfter(Injection injection, uint64_t k) {
    if (injection == Injection::Pool)
        plat::PoolFailAfter(static_cast<ULONG>(k));
    else
        plat::win32::UserFailAfter(static_cast<ULONG>(k));
}

void ClearFailures() {
    plat::PoolClearFailures();
    plat::win32::UserClearFailures();
}

bool IsAsioError(ASIOError e) {
    return e >= ASE_NotPresent && e <= ASE_NoMemory;
}

class FaultAsioDriverSweepTest : public AsioDriverTest, public ::testing::WithParamInterface<SweepCase> {
  protected:
    static constexpr uint32_t kFrames = 256;
    void SetUp() override {
        AsioDriverTest::SetUp();
        BootDriver(kFrames);
    }

    // A host's whole session; at the first call that fails the host releases the driver. Returns the
    // calls that went through, in order, with the failed one last.
    std::string Session(plat::asio::AsioHost& host, bool checkFailures) {
        std::string done;
        const auto failed = [&](const char* what, bool asio, ASIOError e) {
            done += std::string("!") + what;
            if (checkFailures && asio) {
                EXPECT_TRUE(IsAsioError(e)) << what << " gave " << e;
            }
            if (host.Driver()) {
                EXPECT_FALSE(host.ErrorMessage().empty()) << what;
            }
        };
        const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
        if (drivers.empty() || FAILED(host.Load(drivers[0]))) {
            done += "!load";
            if (host.Driver()) host.Release();
            return done;
        }
        done += "load ";
        if (host.Init() != ASIOTrue) {
            failed("init", false, 0);
        } else if (const ASIOError e = host.CreateBuffers({0, 1}, {0, 1}); e != ASE_OK) {
            done += "init ";
            failed("createBuffers", true, e);
        } else if (const ASIOError s = host.Start(); s != ASE_OK) {
            done += "init createBuffers ";
            failed("start", true, s);
            host.DisposeBuffers();
        } else {
            done += "init createBuffers start ";
            const uint64_t from = host.SwitchCount();
            if (M().RunUntil([&] { return host.SwitchCount() >= from + 60; }, 2s)) done += "streams ";
            if (const ASIOError e = host.Stop(); e != ASE_OK) failed("stop", true, e);
            if (const ASIOError e = host.DisposeBuffers(); e != ASE_OK) failed("disposeBuffers", true, e);
        }
        host.Release();
        return done;
    }

    // What a host leaves in the USB driver and the pool once it has gone.
    struct Left {
        uint32_t clients;
        size_t blocks;
    };
    Left Now() { return {Engine().activeClients, PoolBlocks()}; }
    bool LeftClean(const Left& clean) {
        return Engine().activeClients == clean.clients && PoolAsClean(clean.blocks);
    }

    // A new host streams through the driver, and stops.
    void ExpectFreshHostStreams() {
        auto host = LoadedHost("fresh.exe");
        ASSERT_NE(host->Driver(), nullptr);
        ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
        ASSERT_EQ(host->Start(), ASE_OK);
        EXPECT_TRUE(M().RunUntil([&] { return host->SwitchCount() >= 8; }, 1s)) << "a fresh host streams";
        EXPECT_EQ(host->Stop(), ASE_OK);
        EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
        host->Release();
    }
};

TEST_P(FaultAsioDriverSweepTest, EachResourceOfAHostsSessionFailingIsReportedAndLeavesNothing) {
    const SweepCase& c = GetParam();
    uint64_t sites = 0;
    {
        plat::asio::AsioHost host("measure.exe");
        const size_t handles = plat::ObHandleCount(host.Process().Process());
        const uint64_t from = Attempts(c.injection);
        EXPECT_EQ(Session(host, true), "load init createBuffers start streams ");
        sites = Attempts(c.injection) - from;
        EXPECT_EQ(plat::ObHandleCount(host.Process().Process()), handles);
    }
    // What the first session allocated for good (the driver's module, the engine's blocks) stays.
    M().RunFor(50ms);
    const Left clean = Now();
    ASSERT_GT(sites, 3u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k : SweepSites(sites, c.stride)) {
        SCOPED_TRACE("attempt " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        {
            plat::asio::AsioHost host("asiohost.exe");
            const size_t handles = plat::ObHandleCount(host.Process().Process());
            FailAfter(c.injection, k);
            const std::string done = Session(host, true);
            ClearFailures();
            ++outcomes[done];
            EXPECT_EQ(plat::ObHandleCount(host.Process().Process()), handles)
                << "after " << done << ": the session left handles in the host";
            EXPECT_EQ(Mappings(host), 0u) << "after " << done;
        }
        EXPECT_TRUE(M().RunUntil([&] { return LeftClean(clean); }, 100ms))
            << "the USB driver has " << Now().clients << " clients, the pool " << Now().blocks
            << " blocks; before the session " << clean.clients << " and " << clean.blocks;
        EXPECT_TRUE(TakeFindings().empty());
        ExpectFreshHostStreams();
        if (HasFailure()) break;
    }
    for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
    EXPECT_GT(outcomes.size(), 1u) << "some site made the session fail";
}

INSTANTIATE_TEST_SUITE_P(Injections, FaultAsioDriverSweepTest,
                         ::testing::Values(SweepCase{"UserResources", Injection::UserResources, 1},
                                           SweepCase{"Pool", Injection::Pool, 3}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dx610::test
