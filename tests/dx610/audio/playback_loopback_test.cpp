// Playback against capture over a long run on the model with its line output fed back into its
// inputs: what the render stream plays comes back in whole, at one constant offset.
#include <gtest/gtest.h>

#include <vector>

#include "sim/audio_frame.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRender = 1;
constexpr uint32_t kStateStop = 0, kStateRun = 3;
constexpr uint32_t kStereo = 0x4, kFormat32 = 0x8;
constexpr uint32_t kRingFrames = 16384;  // of the render ring, 32-bit stereo
constexpr uint32_t kPlaybackEndpointRecords = 80000;

// Frame i of the ramp: A counts up from 1, B down from -1, both wrapping with the ring.
sim::StereoFrame RampFrame(uint32_t i) {
    const int32_t n = static_cast<int32_t>(i % kRingFrames) + 1;
    return {n * 256, -n * 256};
}

class PlaybackLoopbackTest : public EngineTest {};

// A minute of device time: after the loopback has filled, every captured frame is the ramp frame
// after the one before it (no gap, no repeat), the playback packets sit at consecutive frames, each
// transfer ahead of the device, and the engine never restarts.
TEST_F(PlaybackLoopbackTest, ARampPlayedOutComesBackAtAConstantOffsetForAMinute) {
    BootEngine();
    Model().SetRecordLimit(kPlaybackEndpointRecords);
    Model().SetLoopback(true);
    std::vector<uint8_t> ring(kRingFrames * 8);
    for (uint32_t i = 0; i < kRingFrames; ++i) {
        const sim::StereoFrame f = RampFrame(i);
        for (int c = 0; c < 2; ++c) {
            const uint32_t word = static_cast<uint32_t>(c ? f.b : f.a) << 8;
            for (int b = 0; b < 4; ++b) ring[8 * i + 4 * c + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    Stream(Dx610StreamOperation::SetBuffer, kRender, static_cast<uint32_t>(ring.size()), ring.data());
    Stream(Dx610StreamOperation::SetState, kRender, kStateStop);
    Stream(Dx610StreamOperation::SetFormat, kRender, kFormat32 | kStereo);
    Stream(Dx610StreamOperation::SetState, kRender, kStateRun);
    ASSERT_TRUE(RunUntilSteady());
    const Dx610EngineProbe started = Engine();
    M().RunFor(60s);
    EXPECT_EQ(Engine().engineRuns, started.engineRuns) << "the engine restarted";

    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    ASSERT_GE(played.size(), 59000u);
    for (size_t i = 1; i < played.size(); ++i)
        ASSERT_EQ(played[i].frame, played[i - 1].frame + 1) << "playback packet " << i;

    // The captured frames: silence until the loopback has filled, the output fading in while the
    // start's gain ramp runs, then the ramp at full level without a break.
    const std::vector<sim::StereoFrame> captured = SentFrom(0);
    ASSERT_GE(captured.size(), 59u * 44100);
    const size_t probe = 44100;  // one second in: at full level
    ASSERT_GT(captured[probe].a, 0);
    const uint32_t offset = static_cast<uint32_t>(captured[probe].a / 256 - 1) - static_cast<uint32_t>(probe);
    const auto expected = [&](size_t k) { return RampFrame(static_cast<uint32_t>(offset + k)); };
    size_t from = 0;
    while (from < probe && captured[from] != expected(from)) ++from;
    ASSERT_LT(from, probe);
    for (size_t k = from; k < captured.size(); ++k)
        ASSERT_EQ(captured[k], expected(k)) << "captured frame " << k;
    Stream(Dx610StreamOperation::SetState, kRender, kStateStop);
}

}  // namespace
}  // namespace dx610::test
