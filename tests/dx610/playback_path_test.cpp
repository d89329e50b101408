// The playback path on the model: transfers that follow the capture packet sizes at consecutive
// frames, what the device decodes of each source and their saturating mix, the ASIO output's
// readiness, the transfer limit of 25 packets, errors, and an engine with no source to play.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/dx610_descriptors.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRender = 1;
constexpr uint32_t kStateStop = 0, kStateRun = 3;
constexpr uint32_t kFormat16 = 0x1, kFormat24 = 0x2, kStereo = 0x4, kFormat32 = 0x8;
constexpr uint32_t kStartUpPackets = 16;

uint32_t Sample24(int32_t v) { return static_cast<uint32_t>(v) & 0xFFFFFF; }

// The render stream's cyclic buffer, filled with one sample per channel slot in the stream's format.
class RenderRing {
public:
    RenderRing(uint32_t size, uint32_t flags) : bytes_(size), flags_(flags) {}
    uint32_t Width() const { return flags_ & kFormat32 ? 4 : flags_ & kFormat24 ? 3 : 2; }
    uint32_t Slots() const { return static_cast<uint32_t>(bytes_.size()) / Width(); }
    // Slot i holds the 24-bit sample v (16-bit formats keep its upper 16 bits).
    void Put(uint32_t slot, int32_t v) {
        uint8_t* p = &bytes_[slot * Width()];
        const uint32_t u = Sample24(v);
        if (Width() == 4) {
            p[0] = 0x5A;  // below the sample: never heard
            p[1] = static_cast<uint8_t>(u), p[2] = static_cast<uint8_t>(u >> 8), p[3] = static_cast<uint8_t>(u >> 16);
        } else if (Width() == 3) {
            p[0] = static_cast<uint8_t>(u), p[1] = static_cast<uint8_t>(u >> 8), p[2] = static_cast<uint8_t>(u >> 16);
        } else {
            p[0] = static_cast<uint8_t>(u >> 8), p[1] = static_cast<uint8_t>(u >> 16);
        }
    }
    void Fill(int32_t v) {
        for (uint32_t i = 0; i < Slots(); ++i) Put(i, v);
    }
    // The 24-bit sample that starts at byte offset at, the ring wrapping byte by byte.
    int32_t Sample24At(uint32_t at) const {
        uint32_t u = 0;
        for (uint32_t b = 0; b < 3; ++b) u |= uint32_t{bytes_[(at + b) % bytes_.size()]} << (8 * b);
        return static_cast<int32_t>(u << 8) >> 8;
    }
    void* Data() { return bytes_.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t Flags() const { return flags_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t flags_;
};

class PlaybackTest : public EngineTest {
protected:
    void RunRender(RenderRing& ring) {
        Stream(Dx610StreamOperation::SetBuffer, kRender, ring.Size(), ring.Data());
        Stream(Dx610StreamOperation::SetState, kRender, kStateStop);
        Stream(Dx610StreamOperation::SetFormat, kRender, ring.Flags());
        Stream(Dx610StreamOperation::SetState, kRender, kStateRun);
    }
    void StopRender() { Stream(Dx610StreamOperation::SetState, kRender, kStateStop); }
    NTSTATUS SetAsioOutput(const Dx610AsioTestOutput& output) {
        return CallEntry<Dx610SetAsioOutputFunction>(DX610_SET_ASIO_OUTPUT_EXPORT, Fdo(), &output);
    }
    Dx610PlaybackProbe Playback() {
        Dx610PlaybackProbe probe{};
        EXPECT_EQ(CallEntry<Dx610ProbePlaybackFunction>(DX610_PROBE_PLAYBACK_EXPORT, Fdo(), &probe), STATUS_SUCCESS);
        return probe;
    }
    NTSTATUS Feed(const Dx610PlaybackFeed& feed) {
        return CallEntry<Dx610FeedPlaybackFunction>(DX610_FEED_PLAYBACK_EXPORT, Fdo(), &feed);
    }
    // The byte counts of the good capture packets, in order.
    std::vector<size_t> CaptureSizes() {
        std::vector<size_t> sizes;
        for (const SentPacket& p : SentPackets())
            if (p.ok) sizes.push_back(p.frames.size() * sim::FRAME_BYTES);
        return sizes;
    }
    std::vector<sim::StereoFrame> PlayedFrames() {
        std::vector<sim::StereoFrame> frames;
        for (const sim::PlaybackPacket& p : Model().PlaybackPackets())
            frames.insert(frames.end(), p.samples.begin(), p.samples.end());
        return frames;
    }
};

// Render stream alone, 32-bit stereo: one playback packet for every good capture packet since the
// start (the start-up ones too), of its size, at consecutive frames, carrying the ring's samples in
// order with their lowest byte dropped.
TEST_F(PlaybackTest, PacketsFollowTheCaptureSizesAtConsecutiveFramesAndCarryTheMixedSamples) {
    BootEngine();
    RenderRing ring(16 * 1024, kFormat32 | kStereo);
    for (uint32_t i = 0; i < ring.Slots(); ++i) ring.Put(i, static_cast<int32_t>(i * 977) - 0x400000);
    RunRender(ring);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(2s);
    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    const std::vector<size_t> captured = CaptureSizes();
    ASSERT_GE(played.size(), 1900u);
    ASSERT_LE(played.size(), captured.size());
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i].bytes, captured[i]) << "packet " << i;
        if (i) {
            ASSERT_EQ(played[i].frame, played[i - 1].frame + 1) << "packet " << i;
        }
    }
    EXPECT_GT(played.size(), captured.size() - 3 * 25) << "playback fell behind the capture";
    const std::vector<sim::StereoFrame> frames = PlayedFrames();
    for (size_t j = 0; j < frames.size(); ++j) {
        const uint32_t slot = (2 * j) % ring.Slots();
        const int32_t a = static_cast<int32_t>(slot * 977) - 0x400000;
        const int32_t b = static_cast<int32_t>((slot + 1) * 977) - 0x400000;
        ASSERT_EQ(frames[j], (sim::StereoFrame{a, b})) << "frame " << j;
    }
    const Dx610PlaybackProbe probe = Playback();
    // 8 bytes for every frame mixed; those of the transfers still in flight are not played yet.
    EXPECT_EQ(probe.renderPosition % 8, 0u);
    EXPECT_GE(probe.renderPosition, frames.size() * 8);
    EXPECT_LE(probe.renderPosition, (frames.size() + 3 * 25 * 50) * 8);
    StopRender();
}

// Mono 24-bit: the ring's samples go to channel A alone, B is silent; a sample may straddle the
// ring's end, which is not a multiple of 3 bytes.
TEST_F(PlaybackTest, AMonoRenderStreamPlaysOnChannelAOnly) {
    BootEngine();
    RenderRing ring(4096, kFormat24);
    for (uint32_t i = 0; i < ring.Slots(); ++i) ring.Put(i, static_cast<int32_t>(i) + 1);
    RunRender(ring);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(200ms);
    const std::vector<sim::StereoFrame> frames = PlayedFrames();
    ASSERT_GT(frames.size(), 4000u);
    for (size_t j = 0; j < frames.size(); ++j)
        ASSERT_EQ(frames[j], (sim::StereoFrame{ring.Sample24At(static_cast<uint32_t>(3 * j)), 0})) << "frame " << j;
    StopRender();
}

// With only the tuner active there is nothing to play: no transfer, the sizes pile up to the limit.
TEST_F(PlaybackTest, OnlyTheTunerActiveSendsNothing) {
    BootEngine();
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(1s);
    EXPECT_TRUE(Model().PlaybackPackets().empty());
    const Dx610PlaybackProbe probe = Playback();
    EXPECT_EQ(probe.playbackTransfers, 0u);
    EXPECT_EQ(probe.packetSizesWaiting, 601u) << "600 in the FIFO and the one the builder holds";
    EXPECT_EQ(probe.freeContexts, 23u) << "one stays current, empty";
    EXPECT_EQ(probe.playbackPending, 0u);
    SetClient(DX610_CLIENT_TUNER, false);
}

// A failed playback packet restarts the engine once; playback follows the new start.
TEST_F(PlaybackTest, APlaybackErrorRestartsTheEngine) {
    BootEngine();
    RenderRing ring(4096, kFormat32 | kStereo);
    RunRender(ring);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(300ms);
    const Dx610EngineProbe before = Engine();
    Model().AddFault(sim::EP_PLAYBACK, sim::Fault::Fail(USBD_STATUS_ISO_TD_ERROR));
    M().RunFor(200ms);
    const Dx610EngineProbe after = Engine();
    EXPECT_EQ(after.engineRuns - before.engineRuns, 1u);
    EXPECT_EQ(after.engineStarts - before.engineStarts, 1u);
    ASSERT_TRUE(RunUntilSteady());
    const size_t played = Model().PlaybackPackets().size();
    M().RunFor(200ms);
    EXPECT_GT(Model().PlaybackPackets().size(), played + 150);
    StopRender();
}

}  // namespace
}  // namespace dx610::test
