// Capture on isochronous endpoint 0x88: packet sizes exact to the sample at every rate, the inputs that
// REG_CONTROL selects, and the signals.
#include <cmath>
#include <string>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class CaptureTest : public ModelTest {
  protected:
    void SetUp() override { Start(); }
};

// The digital rate is set in the analog cases too, where it must not matter: Analog48k has 44100
// there and still expects 48000. Digital44100 sets the bit that picks 48 kHz for the analog input,
// and the digital rate must win.
struct RateCase {
    const char* name;
    uint8_t control;
    uint32_t digitalRate;
    uint32_t expectedRate;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureRateTest : public CaptureTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CaptureRateTest, EveryThousandPacketsCarryTheRate) {
    const RateCase& c = GetParam();
    model.SetDigitalInputRate(c.digitalRate);
    WriteRegisters({REG_CONTROL, c.control});
    EXPECT_EQ(model.State().sampleRate, c.expectedRate);
    // The rate per millisecond rounded down and up: 44100 allows 44 or 45 frames, 47990 allows 47
    // or 48, and 32000 just 32.
    const uint32_t low = c.expectedRate / 1000;
    const uint32_t high = (c.expectedRate + 999) / 1000;
    // The second round shows that the fraction left over after a packet is carried on without
    // drift: each thousand packets must add up exactly, not just on average.
    for (int second = 0; second < 2; ++second) {
        uint64_t frames = 0;
        for (int i = 0; i < 1000; ++i) {
            const size_t n = CaptureFrame().size();
            ASSERT_TRUE(n == low || n == high) << n << " frames in packet " << i;
            frames += n;
        }
        EXPECT_EQ(frames, c.expectedRate) << "second " << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureRateTest,
                         ::testing::Values(RateCase{"Analog44k", 0x08, 44100, 44100},
                                           RateCase{"Analog48k", 0x09, 44100, 48000},
                                           RateCase{"Digital47990", 0x18, 47990, 47990},
                                           RateCase{"Digital32000", 0x18, 32000, 32000},
                                           RateCase{"Digital44100", 0x19, 44100, 44100},
                                           RateCase{"Digital50000", 0x18, 50000, 50000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, At44kNineInTenPacketsHold44Frames) {
    int counts[2] = {};
    for (int i = 0; i < 1000; ++i) {
        const size_t n = CaptureFrame().size();
        ASSERT_TRUE(n == 44 || n == 45);
        ++counts[n - 44];
    }
    // 900 packets of 44 and 100 of 45 make 39600 + 4500 = 44100 frames.
    EXPECT_EQ(counts[0], 900);
    EXPECT_EQ(counts[1], 100);
}

TEST_F(CaptureTest, RampIsContinuousAcrossPackets) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    model.SetSignal(Input::Analog, Channel::B, Signal::Ramp());
    const std::vector<StereoFrame> frames = Capture(2000);
    ASSERT_EQ(frames.size(), 88200u);
    // The index runs on over the packet boundaries, so a frame lost or repeated at any of them
    // would shift every later sample. 2000 packets are two seconds, or 88200 frames.
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].a, RampSample(Channel::A, k)) << k;
        ASSERT_EQ(frames[k].b, RampSample(Channel::B, k)) << k;
    }
    // A ramp sample carries its channel as well as its counter, so swapped channels would show up
    // too.
    EXPECT_EQ(RampChannel(frames[7].a), Channel::A);
    EXPECT_EQ(RampChannel(frames[7].b), Channel::B);
    EXPECT_EQ(RampCounter(frames[7].b), 7u);
    EXPECT_EQ(model.State().captureFrames, 88200u);
}

TEST_F(CaptureTest, AFrameTheHostSkipsIsLost) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    const std::vector<StereoFrame> first = CaptureFrame();
    // The first packet held frames 0 to 43; the unread frame's 44 to 87 are not kept for later, so
    // the next packet starts at 88.
    Tick();  // no packet taken in this frame
    const std::vector<StereoFrame> next = CaptureFrame();
    ASSERT_FALSE(next.empty());
    EXPECT_GT(RampCounter(next[0].a), RampCounter(first.back().a) + 1);
    EXPECT_EQ(RampCounter(next[0].a), 88u) << "44 + 44 frames went by";
}

TEST_F(CaptureTest, OnePacketPerFrame) {
    CaptureFrame();
    std::vector<uint8_t> packet(ISO_MAX_PACKET);
    // A second read in the same frame succeeds with no data; it is neither a NAK nor an error.
    const TransferOutcome again = model.IsochIn(EP_CAPTURE, frame, packet);
    EXPECT_EQ(again.kind, Kind::Done);
    EXPECT_EQ(again.length, 0u);
}

TEST_F(CaptureTest, ControlRegisterSelectsTheInput) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    // At 10 Hz the square stays high for 50 ms, so the one packet read below holds a single level.
    model.SetSignal(Input::Digital, Channel::A, Signal::Square(10, 0.25));
    const std::vector<StereoFrame> analog = CaptureFrame();
    WriteRegisters({REG_CONTROL, CONTROL_DIGITAL_INPUT});
    const std::vector<StereoFrame> digital = CaptureFrame();
    ASSERT_FALSE(digital.empty());
    const int32_t level = std::lround(0.25 * SAMPLE_MAX);
    for (const StereoFrame& f : digital) EXPECT_EQ(f.a, level);
    WriteRegisters({REG_CONTROL, 0});
    const std::vector<StereoFrame> back = CaptureFrame();
    ASSERT_FALSE(back.empty());
    // The analog ramp goes on right after the frames of the first packet. Had it run during the
    // digital packet, it would be about a packet further on.
    EXPECT_EQ(back[0].a, RampSample(Channel::A, analog.size())) << "an input not heard does not advance";
}

// At 48 kHz a 1000 Hz signal has a period of 48 frames, exactly one packet. The sine therefore
// peaks at frame 12 and reaches its low at 36, and the square changes sign at 24.
TEST_F(CaptureTest, SineAndSquareShapes) {
    WriteRegisters({REG_CONTROL, CONTROL_48K});
    model.SetSignal(Input::Analog, Channel::A, Signal::Sine(1000, 0.5));
    model.SetSignal(Input::Analog, Channel::B, Signal::Square(1000, 0.5));
    const std::vector<StereoFrame> f = CaptureFrame();  // one period: 48 frames
    ASSERT_EQ(f.size(), 48u);
    const int32_t peak = std::lround(0.5 * SAMPLE_MAX);
    EXPECT_EQ(f[0].a, 0);
    EXPECT_EQ(f[12].a, peak);
    EXPECT_EQ(f[36].a, -peak);
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(f[i].b, i < 24 ? peak : -peak) << i;
    // Frame 12 of the second packet is frame 60 of the signal, which is again a quarter into a
    // period.
    EXPECT_EQ(CaptureFrame()[12].a, peak) << "the phase runs on";
}

TEST_F(CaptureTest, SilenceByDefault) {
    for (const StereoFrame& f : Capture(3)) EXPECT_EQ(f, StereoFrame{});
}

}  // namespace
}  // namespace sim::test
