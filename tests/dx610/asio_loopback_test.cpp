// Full-duplex ASIO end to end: an ASIO host plays a ramp through the ASIO driver, the USB driver and
// the model, whose line output feeds its inputs, and records it back through the same stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRampPeriod = 1u << 22;  // frames before the ramp repeats: 87 s at 48 kHz

// Frame p of the host's ramp: left counts up from 1, right down from -1, each in the upper 24 bits.
int32_t RampSample(uint64_t p, int side) {
    const int32_t n = static_cast<int32_t>(p % kRampPeriod) + 1;
    return (side == 0 ? n : -n) * 256;
}

// The host's work at each switch: fill the output half with the ramp's next frames and check the
// input half against the ramp as it went out `delay` frames earlier. The delay is taken once a
// second of frames in a row has matched it (while the output fades in, the frames are the ramp at
// a changing level); from there on every frame must match.
class LoopbackHost {
  public:
    LoopbackHost(plat::asio::AsioHost& host, uint32_t frames) : host_(host), frames_(frames) {
        host.OnBufferSwitch([this](int32_t index) { Switch(index); });
    }

    bool Locked() const { return locked_; }
    int64_t Delay() const { return delay_; }
    uint64_t Checked() const { return checked_; }
    uint64_t Wrong() const { return wrong_; }
    const std::string& FirstWrong() const { return firstWrong_; }

  private:
    void Switch(int32_t index) {
        const auto& b = host_.Buffers();  // inputs 0 and 1, then outputs 0 and 1
        const auto* a = static_cast<const int32_t*>(b[0].buffers[index]);
        const auto* bIn = static_cast<const int32_t*>(b[1].buffers[index]);
        auto* left = static_cast<int32_t*>(b[2].buffers[index]);
        auto* right = static_cast<int32_t*>(b[3].buffers[index]);
        for (uint32_t i = 0; i < frames_; ++i) {
            const uint64_t q = position_ + i;
            left[i] = RampSample(q, 0);
            right[i] = RampSample(q, 1);
            const uint64_t p = q - static_cast<uint64_t>(delay_);
            const bool match =
                q >= static_cast<uint64_t>(delay_) && a[i] == RampSample(p, 0) && bIn[i] == RampSample(p, 1);
            if (!locked_) {
                if (match && ++run_ >= kLockFrames) locked_ = true;
                if (match || a[i] <= 0) continue;
                // Taken as the ramp at full level: both sides name the same counter.
                const uint64_t counter = static_cast<uint64_t>(a[i] / 256 - 1);
                delay_ = static_cast<int64_t>((q + kRampPeriod - counter % kRampPeriod) % kRampPeriod);
                run_ = 0;
                continue;
            }
            ++checked_;
            if (!match) {
                if (wrong_++ == 0)
                    firstWrong_ = "input frame " + std::to_string(q) + ": " + std::to_string(a[i]) + ", " +
                                  std::to_string(bIn[i]) + " for the ramp frame " + std::to_string(p);
            }
        }
        position_ += frames_;
    }

    plat::asio::AsioHost& host_;
    uint32_t frames_;
    uint64_t position_ = 0;
    static constexpr uint64_t kLockFrames = 44100;
    bool locked_ = false;
    uint64_t run_ = 0;
    int64_t delay_ = 0;
    uint64_t checked_ = 0;
    uint64_t wrong_ = 0;
    std::string firstWrong_;
};

struct LoopbackCase {
    const char* name;
    uint32_t frames;
    bool rate48k;
    uint32_t seconds;  // of device time after the lock
    int64_t delay;     // frames from the output half to the input half, as the model's loopback gives it
};

void PrintTo(const LoopbackCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioLoopbackTest : public AsioDriverTest, public ::testing::WithParamInterface<LoopbackCase> {};

// Minutes of device time: after the output has faded in, every recorded frame is the played frame
// from a constant number of frames before. That number is what the path from an output half to an
// input half takes: the half the USB driver holds back, the ASIO playback FIFO, the transfers queued
// ahead of the device; the latencies the driver reports together are never less.
TEST_P(AsioLoopbackTest, ARampPlayedOutComesBackSampleExactAtAConstantDelayWithinTheReportedLatency) {
    const LoopbackCase& c = GetParam();
    BootDriver(c.frames, c.rate48k);
    Model().SetLoopback(true);
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    LoopbackHost loopback(*host, c.frames);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return loopback.Locked(); }, 3s))
        << "the ramp comes back within three seconds";
    M().RunFor(std::chrono::seconds(c.seconds));
    ASSERT_EQ(host->Stop(), ASE_OK);
    const double rate = c.rate48k ? 48000.0 : 44100.0;
    EXPECT_GE(loopback.Checked(), static_cast<uint64_t>((c.seconds - 1) * rate));
    EXPECT_EQ(loopback.Wrong(), 0u) << loopback.FirstWrong();
    int32_t input = 0, output = 0;
    ASSERT_EQ(host->GetLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(loopback.Delay(), c.delay);
    EXPECT_GE(input + output, loopback.Delay()) << "input " << input << ", output " << output;
    RecordProperty("reported_minus_measured", static_cast<int>(input + output - loopback.Delay()));
}

INSTANTIATE_TEST_SUITE_P(Cases, AsioLoopbackTest,
                         ::testing::Values(LoopbackCase{"F256At44k", 256, false, 600, 1183},
                                           LoopbackCase{"F256At48k", 256, true, 600, 1216},
                                           LoopbackCase{"F512At44k", 512, false, 60, 1968},
                                           LoopbackCase{"F512At48k", 512, true, 60, 1952},
                                           LoopbackCase{"F1024At44k", 1024, false, 60, 3538},
                                           LoopbackCase{"F1024At48k", 1024, true, 60, 3520},
                                           LoopbackCase{"F2048At44k", 2048, false, 600, 4562},
                                           LoopbackCase{"F2048At48k", 2048, true, 600, 4544}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dx610::test
