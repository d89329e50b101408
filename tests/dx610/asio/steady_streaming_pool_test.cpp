// Steady full-duplex ASIO streaming with the tuner on and the surface LEDs refreshing allocates no
// pool: the transfers, the register writes and the tuner's work item are all made beforehand.
#include <gtest/gtest.h>

#include "shared/control_codes.h"
#include "sim/signal_source.h"
#include "tests/dx610/fault_fixture.h"
#include "usb-driver/surface/device_registers.h"
#include "usb-driver/test/tuner_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class SteadyStreamingPoolTest : public FaultTest {
  protected:
    uint32_t TunerAnalyses() {
        Dx610TunerProbe probe{};
        EXPECT_EQ(CallEntry<Dx610ProbeTunerFunction>(DX610_PROBE_TUNER_EXPORT, Fdo(), &probe),
                  STATUS_SUCCESS);
        return probe.analyses;
    }
    size_t LedTransfers() {
        size_t n = 0;
        for (const sim::RegisterTransfer& t : Dev().RegisterTransfers())
            if (!t.bytes.empty() && t.bytes[0] == REG_LED_FIRST) ++n;
        return n;
    }
};

TEST_F(SteadyStreamingPoolTest, AllocatesNothingWithTheTunerOnAndTheLedsRefreshing) {
    BootArmed({});
    Dev().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    AsioHost host;
    ASSERT_TRUE(host.DeviceOpen());
    ASSERT_TRUE(host.Send(IOCTL_PANEL_TUNER_START, nullptr, 0, 0).ok);
    ASSERT_TRUE(StartAsio(host));
    ASSERT_TRUE(RunReleases(host, 20, 2s));
    M().RunFor(500ms);  // past the first analyses and refreshes

    const uint32_t analyses = TunerAnalyses();
    const size_t leds = LedTransfers();
    const size_t start = host.Starts() - 1;
    const size_t releases = host.Releases(start);
    EXPECT_EQ(CountAllocations([&] { M().RunFor(3s); }), 0u);
    EXPECT_GE(host.Releases(start) - releases, 3 * 44100 / kAsioFrames - 2) << "the stream went on";
    EXPECT_GE(TunerAnalyses() - analyses, 25u) << "the tuner analysed its blocks";
    EXPECT_GE(LedTransfers() - leds, 3u) << "the LEDs were refreshed";

    EXPECT_TRUE(host.Stop().ok);
    EXPECT_TRUE(host.Send(IOCTL_PANEL_TUNER_STOP, nullptr, 0, 0).ok);
    EXPECT_TRUE(host.Dispose().ok);
    EXPECT_TRUE(host.Close().ok);
}

}  // namespace
}  // namespace dx610::test
