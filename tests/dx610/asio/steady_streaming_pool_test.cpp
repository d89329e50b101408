// Steady full-duplex ASIO streaming with the tuner on and the surface LEDs refreshing allocates no
// pool: the transfers, the register writes and the tuner's work item are all made beforehand. So pool
// that runs out meanwhile stops none of them, and only the requests made meanwhile can fail.
#include <gtest/gtest.h>

#include "platform/kernel/pool.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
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
    // Streaming with the tuner on, past the first analyses and refreshes.
    void StartSteady(AsioHost& host) {
        Dev().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
        ASSERT_TRUE(host.DeviceOpen());
        ASSERT_TRUE(host.Send(IOCTL_PANEL_TUNER_START, nullptr, 0, 0).ok);
        ASSERT_TRUE(StartAsio(host));
        ASSERT_TRUE(RunReleases(host, 20, 2s));
        M().RunFor(500ms);
        analyses_ = TunerAnalyses();
        leds_ = LedTransfers();
        releases_ = host.Releases(host.Starts() - 1);
    }
    // What went on since StartSteady, over that many seconds.
    void ExpectWentOn(AsioHost& host, uint32_t seconds) {
        EXPECT_GE(host.Releases(host.Starts() - 1) - releases_, seconds * 44100 / kAsioFrames - 2)
            << "the stream went on";
        EXPECT_GE(TunerAnalyses() - analyses_, 8 * seconds) << "the tuner analysed its blocks";
        EXPECT_GE(LedTransfers() - leds_, seconds) << "the LEDs were refreshed";
    }
    void StopAll(AsioHost& host) {
        EXPECT_TRUE(host.Stop().ok);
        EXPECT_TRUE(host.Send(IOCTL_PANEL_TUNER_STOP, nullptr, 0, 0).ok);
        EXPECT_TRUE(host.Dispose().ok);
        EXPECT_TRUE(host.Close().ok);
    }

  private:
    uint32_t analyses_ = 0;
    size_t leds_ = 0;
    size_t releases_ = 0;
};

TEST_F(SteadyStreamingPoolTest, AllocatesNothingWithTheTunerOnAndTheLedsRefreshing) {
    BootArmed({});
    AsioHost host;
    StartSteady(host);
    EXPECT_EQ(CountAllocations([&] { M().RunFor(3s); }), 0u);
    ExpectWentOn(host, 3);
    StopAll(host);
}

struct FailureCase {
    const char* name;
    void (*arm)();
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StreamingPoolFailureTest : public SteadyStreamingPoolTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

// While the pool fails, the panel polls the tuner's reading and a fader moves (its events and a gain
// write when MON mode is on): those requests fail or pass, the stream, the tuner and the LEDs go on,
// a poll after the failures succeeds, and the removal leaves nothing.
TEST_P(StreamingPoolFailureTest, TheStreamTheTunerAndTheLedsGoOnAndTheRemovalLeavesNothing) {
    BootArmed({});
    {
        AsioHost host;
        StartSteady(host);
        const uint64_t attempts = CountAllocations([&] {
            GetParam().arm();
            for (int step = 0; step < 20; ++step) {
                M().RunFor(100ms);
                host.Send(IOCTL_PANEL_GET_TUNER_READING, nullptr, 0, sizeof(TunerReading));
                Dev().SetFader(sim::Fader::F1, static_cast<uint8_t>(step * 12));
                if (step == 10) Dev().SetButton(sim::Button::Mon, true);
                if (step == 11) Dev().SetButton(sim::Button::Mon, false);
            }
            plat::PoolClearFailures();
        });
        EXPECT_GT(attempts, 0u) << "the polls asked for memory";
        ExpectWentOn(host, 2);
        EXPECT_TRUE(host.Send(IOCTL_PANEL_GET_TUNER_READING, nullptr, 0, sizeof(TunerReading)).ok);
        StopAll(host);
    }
    ExpectRemovedClean();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StreamingPoolFailureTest,
    ::testing::Values(FailureCase{"EveryAllocationOfTheDriversTag",
                                  [] { plat::PoolFailTag(plat::PoolTag("Wdm "), -1); }},
                      FailureCase{"EveryThirdAllocation", [] { plat::PoolFailEveryNth(3); }},
                      FailureCase{"EveryAllocation", [] { plat::PoolFailEveryNth(1); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dx610::test
