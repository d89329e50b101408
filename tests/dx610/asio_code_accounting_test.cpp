// The platform's accounting of the code it calls, while an ASIO host streams through the ASIO driver:
// the USB driver's routines, the ASIO driver's switch thread and the host's callbacks each in their
// own account, the USB stack's routines in the platform's, and a thread's blocked waits in none.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/kernel/code_accounting.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class AsioCodeAccountingTest : public AsioDriverTest {
  protected:
    void TearDown() override {
        plat::CodeAccountingEnable(false);
        AsioDriverTest::TearDown();
    }
};

TEST_F(AsioCodeAccountingTest, EachDriverIsChargedForItsOwnCodeAndNotForItsWaits) {
    BootDriver(256);
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    plat::CodeAccountingEnable(true);  // before the start, whose switch thread is to be charged
    ASSERT_EQ(host->Start(), ASE_OK);
    M().RunFor(300ms);

    plat::CodeAccountingReset();
    const uint64_t switches = host->SwitchCount();
    const auto begin = std::chrono::steady_clock::now();
    M().RunFor(1s);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin);
    const plat::CodeAccountUsage usb = plat::CodeAccountUsageOf("DX610");
    const plat::CodeAccountUsage asio = plat::CodeAccountUsageOf("AsioDX610");
    const plat::CodeAccountUsage hostCode = plat::CodeAccountUsageOf(plat::kHostAccount);
    const plat::CodeAccountUsage platform = plat::CodeAccountUsageOf(plat::kPlatformAccount);

    // A second of 256-frame periods at 44.1 kHz: the capture and playback completions, the surface
    // reports, and the host's status polls every 50th switch.
    EXPECT_GE(usb.calls, 100u);
    EXPECT_GT(usb.nanoseconds, 0u);
    EXPECT_EQ(hostCode.calls, host->SwitchCount() - switches) << "one callback a switch";
    EXPECT_GT(hostCode.nanoseconds, 0u);
    EXPECT_GT(platform.calls, 0u) << "the USB stack's dispatch of the resubmitted transfers";
    // The switch thread waits for its semaphore nearly all the time; charged for the waits it would
    // have the whole second.
    EXPECT_GT(asio.nanoseconds, 0u);
    EXPECT_LT(asio.nanoseconds, static_cast<uint64_t>(elapsed.count()) / 2);

    plat::CodeAccountingEnable(false);
    M().RunFor(200ms);
    EXPECT_EQ(plat::CodeAccountUsageOf("DX610").calls, usb.calls) << "nothing is counted while off";
    ASSERT_EQ(host->Stop(), ASE_OK);
}

}  // namespace
}  // namespace dx610::test
