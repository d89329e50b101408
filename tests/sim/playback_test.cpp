// Playback on isochronous endpoint 0x0A, the loopback from the line output to the inputs, and the
// monitor mix of the inputs.
#include <deque>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class PlaybackTest : public ModelTest {
  protected:
    void SetUp() override { Start(); }

    // Samples depend on the running index first + i, so RampFrames(44, 45) continues RampFrames(0,
    // 44) and a lost or repeated frame shows up.
    static std::vector<StereoFrame> RampFrames(uint64_t first, size_t count) {
        std::vector<StereoFrame> f(count);
        for (size_t i = 0; i < count; ++i)
            f[i] = {RampSample(Channel::A, first + i), RampSample(Channel::B, first + i)};
        return f;
    }
};

TEST_F(PlaybackTest, PacketsAreRecordedAndDecoded) {
    std::vector<StereoFrame> frames = RampFrames(0, 44);
    // Both extremes and the values next to zero check that signs survive the three-byte samples.
    frames[0] = {SAMPLE_MAX, SAMPLE_MIN};
    frames[1] = {-1, 1};
    Tick();
    const TransferOutcome o = Play(frames);
    EXPECT_EQ(o.kind, Kind::Done);
    EXPECT_EQ(o.length, 44 * FRAME_BYTES);
    EXPECT_EQ(o.frameNumber, frame);
    Tick();
    Play(RampFrames(44, 45));

    const auto packets = model.PlaybackPackets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].frame, frame - 1);
    EXPECT_EQ(packets[0].bytes, 264u);
    EXPECT_EQ(packets[0].samples, frames);
    EXPECT_TRUE(packets[0].heard);
    EXPECT_EQ(packets[1].frame, frame);
    EXPECT_EQ(packets[1].samples, RampFrames(44, 45));
    EXPECT_EQ(model.State().playbackPackets, 2u);
}

TEST_F(PlaybackTest, PartialFrameIsNotAudio) {
    Tick();
    // 250 bytes are 41 frames of 6 bytes and 4 left over. With equal bytes the expected sample is
    // 0x111111 in either byte order.
    std::vector<uint8_t> packet(250, 0x11);
    EXPECT_EQ(model.IsochOut(EP_PLAYBACK, frame, packet).length, 250u);
    const auto packets = model.PlaybackPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, 250u);
    EXPECT_EQ(packets[0].samples.size(), 41u);
    EXPECT_EQ(packets[0].samples[0], (StereoFrame{0x111111, 0x111111}));
}

TEST_F(PlaybackTest, DeafDeviceTakesButDoesNotPlay) {
    // SetUp() has loaded the FPGA; the power cycle drops it, and Enumerate() alone leaves the
    // device deaf.
    model.PowerLoss();
    model.PowerOn();
    Enumerate();
    Tick();
    EXPECT_EQ(Play(RampFrames(0, 44)).kind, Kind::Done);
    ASSERT_EQ(model.PlaybackPackets().size(), 1u);
    EXPECT_FALSE(model.PlaybackPackets()[0].heard);
}

struct LoopbackCase {
    uint16_t level;
    int shift;  // the expected sample is the played one shifted right by this
};

class LoopbackTest : public PlaybackTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackTest, LineOutputReturnsOnTheInputsInOrder) {
    const uint16_t level = GetParam().level;
    // Gain words go high byte first, the same for both sides: 0x2000 is sent as 20 00 20 00 after
    // the group number.
    WriteRegisters(
        {GAIN_GROUP_OUTPUT, uint8_t(level >> 8), uint8_t(level), uint8_t(level >> 8), uint8_t(level)});
    model.SetLoopback(true);
    EXPECT_TRUE(model.State().loopback);
    // The ramp must not start on an all-zero frame: the search below would count it as silence and
    // the later comparisons would be off by one.
    const uint64_t start = 1000;
    std::vector<StereoFrame> captured;
    uint64_t played = 0;
    for (int i = 0; i < 50; ++i) {
        // Capture comes first: it advances the frame and tells how many frames to play in it, so
        // playback keeps the pace of capture.
        const std::vector<StereoFrame> in = CaptureFrame();
        captured.insert(captured.end(), in.begin(), in.end());
        Play(RampFrames(start + played, in.size()));  // as a driver does: the capture's size
        played += in.size();
    }
    // Silence until the loopback has buffered its latency; then every played frame comes back once, in order.
    size_t k = 0;
    while (k < captured.size() && captured[k] == StereoFrame{}) ++k;
    ASSERT_GE(k, LOOPBACK_LATENCY_FRAMES);
    // At most two packets of up to 45 frames may come on top of the latency.
    ASSERT_LT(k, LOOPBACK_LATENCY_FRAMES + 2 * 45);
    for (uint64_t n = 0; k < captured.size(); ++k, ++n) {
        // n counts from the first frame heard and follows the played order, so a dropped, doubled
        // or swapped frame fails here.
        ASSERT_EQ(captured[k].a, RampSample(Channel::A, start + n) >> GetParam().shift) << k;
        ASSERT_EQ(captured[k].b, RampSample(Channel::B, start + n) >> GetParam().shift) << k;
    }
}

// 0x4000 passes the samples unchanged and 0x2000 halves them, one bit to the right.
INSTANTIATE_TEST_SUITE_P(Levels, LoopbackTest,
                         ::testing::Values(LoopbackCase{0x4000, 0}, LoopbackCase{0x2000, 1}));

TEST_F(PlaybackTest, MonitorMixesTheInputsWithTheirGains) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    model.SetSignal(Input::Analog, Channel::B, Signal::Ramp());
    WriteRegisters({0, 0x40, 0x00, 0x00, 0x00});  // A: half to the left
    WriteRegisters({1, 0x00, 0x00, 0x7F, 0xFF});  // B: nearly unity to the right
    WriteRegisters({2, 0x7F, 0xFF, 0x7F, 0xFF});  // channels 2 and 3 have no source
    const std::vector<StereoFrame> in = Capture(10);
    const std::vector<StereoFrame> monitor = model.MonitorOutput();
    ASSERT_EQ(monitor.size(), in.size());
    for (size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(monitor[k].a, in[k].a / 2) << k;
        // A monitor gain is a fraction of 0x8000. The product of a 24-bit sample and 0x7FFF needs
        // more than 32 bits, hence the int64_t.
        ASSERT_EQ(monitor[k].b, (int64_t{in[k].b} * 0x7FFF) >> 15) << k;
    }
}

TEST_F(PlaybackTest, MonitorSaturates) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Square(1, 1.0));
    model.SetSignal(Input::Analog, Channel::B, Signal::Square(1, 1.0));
    // Two full-scale inputs at nearly unity on both sides add up to almost twice the range; the
    // sum must stop at SAMPLE_MAX and not wrap.
    WriteRegisters({0, 0x7F, 0xFF, 0x7F, 0xFF});
    WriteRegisters({1, 0x7F, 0xFF, 0x7F, 0xFF});
    Capture(1);
    for (const StereoFrame& f : model.MonitorOutput()) EXPECT_EQ(f, (StereoFrame{SAMPLE_MAX, SAMPLE_MAX}));
}

// The records are bounded rings: whatever the limit did meanwhile, they hold the newest entries, oldest
// first, each with its own samples only (a short packet in the place of a long one included).
TEST_F(PlaybackTest, RecordsKeepTheNewestEntriesInOrderAcrossLimitChanges) {
    struct Step {
        size_t limit;
        unsigned packets;
        bool clear = false;
    };
    // Entries held after the steps: 3, 2, 4, 5, 0, 0, 5 and 9. The steps shrink a full record, let
    // it grow again, clear it, switch it off and end with a limit far above the content.
    const Step steps[] = {{3, 5}, {2, 0}, {4, 3}, {6, 1}, {1, 0, true}, {0, 2}, {5, 7}, {50000, 4}};
    std::deque<PlaybackPacket> kept;
    uint64_t played = 0;
    uint64_t first = 0;
    for (const Step& step : steps) {
        if (step.clear) {
            model.ClearRecords();
            kept.clear();
        }
        model.SetRecordLimit(step.limit);
        while (kept.size() > step.limit) kept.pop_front();
        for (unsigned i = 0; i < step.packets; ++i) {
            // The first packets have 45, 8, 9, 45, 11, 7 and 45 frames, so reused entries meet
            // both longer and shorter contents.
            const size_t count = (played % 3 == 0) ? 45 : 7 + played % 5;  // long and short ones in turn
            const std::vector<StereoFrame> frames = RampFrames(first, count);
            first += count;
            Tick();
            Play(frames);
            ++played;
            kept.push_back({frame, count * FRAME_BYTES, frames, true});
            while (kept.size() > step.limit) kept.pop_front();
        }
        const std::vector<PlaybackPacket> record = model.PlaybackPackets();
        ASSERT_EQ(record.size(), kept.size()) << "limit " << step.limit;
        for (size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(record[k].frame, kept[k].frame) << k;
            EXPECT_EQ(record[k].bytes, kept[k].bytes) << k;
            EXPECT_EQ(record[k].samples, kept[k].samples) << k;
            EXPECT_TRUE(record[k].heard) << k;
        }
        // The total counts dropped and cleared packets too; it ends at 22.
        EXPECT_EQ(model.State().playbackPackets, played);
    }
}

TEST_F(PlaybackTest, MonitorRecordPastItsLimitHoldsTheNewestFrames) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    model.SetSignal(Input::Analog, Channel::B, Signal::Square(1000, 0.25));
    WriteRegisters({0, 0x7F, 0xFF, 0x00, 0x00});  // A to the left, B to the right
    WriteRegisters({1, 0x00, 0x00, 0x7F, 0xFF});
    constexpr size_t kLimit = 100;
    model.SetRecordLimit(kLimit);
    const std::vector<StereoFrame> in = Capture(10);
    const std::vector<StereoFrame> monitor = model.MonitorOutput();
    // More than 400 frames pass through a record of 100, so it is overwritten several times.
    ASSERT_GT(in.size(), 4 * kLimit);
    ASSERT_EQ(monitor.size(), kLimit);
    for (size_t k = 0; k < kLimit; ++k) {
        // Aligns the record with the end of the capture: with 441 frames, monitor[0] belongs to
        // in[341].
        const StereoFrame& f = in[in.size() - kLimit + k];
        EXPECT_EQ(monitor[k].a, (int64_t{f.a} * 0x7FFF) >> 15) << k;
        EXPECT_EQ(monitor[k].b, (int64_t{f.b} * 0x7FFF) >> 15) << k;
    }
}

}  // namespace
}  // namespace sim::test
