// The outside client's start and streaming with pool allocations failing one at a time: from its
// driver's load, through the interface it takes, its audio and MIDI opens and starts, to a while of
// streaming its ramp through the loopback. The client binds or is told why not; once it lets go and
// unloads, the USB driver has no client and no pool left over, no verifier finding was made, and a
// new load of the client streams its ramp sample-exact. The default run takes every few sites;
// DX610_FULL_SWEEPS=1 takes them all.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "tests/dx610/asio_driver_fixture.h"
#include "tests/dx610/fault_fixture.h"
#include "tests/modules/host_client/host_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class FaultOutsideClientSweepTest : public AsioDriverTest {
  protected:
    void SetUp() override {
        AsioDriverTest::SetUp();
        BootDriver(256);
        Model().SetLoopback(true);
        plat::PnpInstallDriver(HOST_CLIENT_SERVICE, DX610_HOST_CLIENT_PATH, {});
    }

    template <class Function>
    static Function Export(const char* name) {
        void* module = dlopen(DX610_HOST_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!module) return nullptr;
        auto function = reinterpret_cast<Function>(dlsym(module, name));
        dlclose(module);
        return function;
    }
    static HostClientView& View() { return *Export<HostClientGetViewFunction>(HOST_CLIENT_VIEW_EXPORT)(); }

    // The client loaded with arm run just before, streaming for a while; then it lets go and unloads.
    // Returns what happened; the pool attempts from arm to the end of the streaming in *attempts.
    std::string Run(const std::function<void()>& arm, bool check, uint64_t* attempts = nullptr) {
        const uint64_t from = plat::PoolAllocationCount();
        arm();
        PDRIVER_OBJECT client = nullptr;
        const NTSTATUS loaded = plat::LoadDriver(HOST_CLIENT_SERVICE, &client);
        std::string seen;
        if (NT_SUCCESS(loaded) && client) {
            M().RunFor(300ms);
            seen = NT_SUCCESS(View().bindStatus) ? "streams" : "bind failed";
        } else {
            seen = "not loaded";
        }
        if (attempts) *attempts = plat::PoolAllocationCount() - from;
        plat::PoolClearFailures();
        if (client) {
            if (check) {
                EXPECT_EQ(View().bindStatus, STATUS_SUCCESS);
                // The ramp's first trip through the loopback takes a while.
                EXPECT_TRUE(M().RunUntil([] { return View().framesChecked.load() > 4410; }, 3s))
                    << "the ramp comes back";
                EXPECT_EQ(View().framesWrong.load(), 0u);
            }
            Export<HostClientUnbindFunction>(HOST_CLIENT_UNBIND_EXPORT)();
            plat::UnloadDriver(client);
        }
        return seen;
    }
};

TEST_F(FaultOutsideClientSweepTest, EachAllocationOfTheClientsStartAndStreamingFailingLeavesNothing) {
    uint64_t sites = 0;
    // The first load meets the loopback still starting: its ramp is not checked.
    ASSERT_EQ(Run([] {}, false), "streams");
    M().RunFor(50ms);
    const size_t clean = PoolBlocks();
    ASSERT_EQ(Run([] {}, true, &sites), "streams");
    ASSERT_GT(sites, 10u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k : SweepSites(sites, 1)) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        ++outcomes[Run([k] { plat::PoolFailAfter(static_cast<ULONG>(k)); }, false)];
        EXPECT_TRUE(M().RunUntil([&] { return Engine().activeClients == 0 && PoolAsClean(clean); }, 200ms))
            << "the USB driver has " << Engine().activeClients << " clients, the pool " << PoolBlocks()
            << " blocks (" << clean << " before)";
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
        SCOPED_TRACE("a later load");
        EXPECT_EQ(Run([] {}, true), "streams");
        if (HasFailure()) break;
    }
    for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
    EXPECT_GT(outcomes.size(), 1u) << "some site made the start fail";
}

}  // namespace
}  // namespace dx610::test
