// The playback path on the model: transfers that follow the capture packet sizes at consecutive
// frames, what the device decodes of each source and their saturating mix, the ASIO output's
// readiness, the transfer limit of 25 packets, errors, and an engine with no source to play.
#include <gtest/gtest.h>

#include <algorithm>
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

uint32_t Sample24(int32_t v) {
    return static_cast<uint32_t>(v) & 0xFFFFFF;
}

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
            p[1] = static_cast<uint8_t>(u), p[2] = static_cast<uint8_t>(u >> 8),
            p[3] = static_cast<uint8_t>(u >> 16);
        } else if (Width() == 3) {
            p[0] = static_cast<uint8_t>(u), p[1] = static_cast<uint8_t>(u >> 8),
            p[2] = static_cast<uint8_t>(u >> 16);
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
        EXPECT_EQ(CallEntry<Dx610ProbePlaybackFunction>(DX610_PROBE_PLAYBACK_EXPORT, Fdo(), &probe),
                  STATUS_SUCCESS);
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
        ASSERT_EQ(frames[j], (sim::StereoFrame{ring.Sample24At(static_cast<uint32_t>(3 * j)), 0}))
            << "frame " << j;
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

// ASIO output samples of one channel: count samples of sampleBytes, sample j given by value(j) as a
// 24-bit sample (2-byte samples keep its upper 16 bits).
template <class Value>
std::vector<uint8_t> AsioSamples(uint32_t sampleBytes, uint32_t count, Value value) {
    std::vector<uint8_t> bytes(count * sampleBytes);
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t word = static_cast<uint32_t>(value(j)) << 8;
        for (uint32_t b = 0; b < sampleBytes; ++b)
            bytes[j * sampleBytes + b] = static_cast<uint8_t>(word >> (8 * (b + 4 - sampleBytes)));
    }
    return bytes;
}

// What the device hears of a 24-bit sample carried in 2-byte ASIO samples.
int32_t Upper16Of24(int32_t v) {
    return v & ~0xFF;
}

struct SaturationCase {
    const char* name;
    uint32_t asioBytes;
    int32_t asio;  // 24-bit, on A; its negation minus one on B
    uint32_t renderFlags;
    int32_t render;  // 24-bit, on A; its negation minus one on B
    int32_t expectA;
    int32_t expectB;
};

void PrintTo(const SaturationCase& c, std::ostream* os) {
    *os << c.name;
}

class SaturationTest : public PlaybackTest, public ::testing::WithParamInterface<SaturationCase> {};

// ASIO output and the render stream on every frame: their sum, saturated at both signs.
TEST_P(SaturationTest, SourcesAddWithSaturationByTheAddedSamplesSign) {
    const SaturationCase& c = GetParam();
    BootEngine();
    std::vector<uint8_t> halves[2];
    halves[0] = AsioSamples(c.asioBytes, 1024, [&](uint32_t) { return c.asio; });
    halves[1] = AsioSamples(c.asioBytes, 1024, [&](uint32_t) { return -c.asio - 1; });
    Dx610AsioTestOutput output{
        3, {{halves[0].data(), halves[0].data()}, {halves[1].data(), halves[1].data()}}, c.asioBytes};
    ASSERT_EQ(SetAsioOutput(output), STATUS_SUCCESS);
    RenderRing ring(128 * 1024, c.renderFlags | kStereo);  // 24-bit samples straddle its end: not reached
    for (uint32_t i = 0; i < ring.Slots(); ++i) ring.Put(i, i % 2 ? -c.render - 1 : c.render);
    RunRender(ring);
    ASSERT_EQ(SetClient(DX610_CLIENT_ASIO, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(300ms);
    const std::vector<sim::StereoFrame> frames = PlayedFrames();
    ASSERT_GT(frames.size(), 8000u);
    for (size_t j = 0; j < frames.size(); ++j)
        ASSERT_EQ(frames[j], (sim::StereoFrame{c.expectA, c.expectB})) << "frame " << j;
    SetClient(DX610_CLIENT_ASIO, false);
    StopRender();
}

constexpr int32_t kMax = sim::SAMPLE_MAX, kMin = sim::SAMPLE_MIN;

INSTANTIATE_TEST_SUITE_P(
    Formats, SaturationTest,
    ::testing::Values(SaturationCase{"Asio32Render32", 4, kMax, kFormat32, 0x100, kMax, kMin},
                      SaturationCase{"Asio32Render24", 4, 0x400000, kFormat24, 0x400000, kMax, kMin},
                      SaturationCase{"Asio32Render16", 4, kMax, kFormat16, 0x100, kMax, kMin},
                      SaturationCase{"Asio16Render16", 2, 0x7FFF00, kFormat16, 0x100, 0x7FFF00, kMin},
                      SaturationCase{"Asio16Render32", 2, 0x400000, kFormat32, 0x400000, kMax, kMin},
                      SaturationCase{"Asio16Render24", 2, 0x400000, kFormat24, 0x400000, kMax, kMin},
                      SaturationCase{"Asio32Render24InRange", 4, 0x123400, kFormat24, 0x56, 0x123456,
                                     -0x123400 - 1 - 0x56 - 1},
                      SaturationCase{"Asio16Render16InRange", 2, 0x123400, kFormat16, 0x5600, 0x128A00,
                                     -0x128C00}),
    [](const ::testing::TestParamInfo<SaturationCase>& info) { return info.param.name; });

// One ASIO output buffer: its samples play on A, B is silent.
TEST_F(PlaybackTest, WithOneAsioOutputBufferTheOtherChannelIsSilent) {
    BootEngine();
    std::vector<uint8_t> half0 = AsioSamples(4, 1024, [](uint32_t j) { return static_cast<int32_t>(j) + 1; });
    std::vector<uint8_t> half1 =
        AsioSamples(4, 1024, [](uint32_t j) { return -static_cast<int32_t>(j) - 1; });
    Dx610AsioTestOutput output{1, {{half0.data(), half1.data()}, {nullptr, nullptr}}, 4};
    ASSERT_EQ(SetAsioOutput(output), STATUS_SUCCESS);
    ASSERT_EQ(SetClient(DX610_CLIENT_ASIO, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(500ms);
    const std::vector<sim::StereoFrame> frames = PlayedFrames();
    ASSERT_GT(frames.size(), 2 * 1024u);
    // The first period hands over half 1, then they alternate.
    for (size_t j = 0; j < frames.size(); ++j) {
        const int32_t n = static_cast<int32_t>(j % 1024) + 1;
        ASSERT_EQ(frames[j], (sim::StereoFrame{(j / 1024) % 2 ? n : -n, 0})) << "frame " << j;
    }
    SetClient(DX610_CLIENT_ASIO, false);
}

// A 44-frame packet (264 bytes) waits until each ASIO FIFO holds 176 bytes: all of them with 4-byte
// samples, of which 2-byte samples take 88.
TEST_F(PlaybackTest, A44FramePacketWaitsFor176BytesInEachAsioFifo) {
    BootEngine();
    for (uint32_t sampleBytes : {4u, 2u}) {
        SCOPED_TRACE(sampleBytes);
        Model().ClearRecords();
        ASSERT_EQ(SetAsioOutput({3, {}, sampleBytes}), STATUS_SUCCESS);
        const auto value = [](uint32_t j) { return static_cast<int32_t>(j + 1) << 8; };
        const std::vector<uint8_t> left = AsioSamples(sampleBytes, 88, value);
        const std::vector<uint8_t> right =
            AsioSamples(sampleBytes, 88, [&](uint32_t j) { return -value(j); });
        std::vector<uint8_t> leftBytes(176, 0), rightBytes(176, 0);
        std::memcpy(leftBytes.data(), left.data(), std::min<size_t>(left.size(), 176));
        std::memcpy(rightBytes.data(), right.data(), std::min<size_t>(right.size(), 176));
        const uint32_t before = Playback().playbackTransfers;
        const uint32_t start = Controller().CurrentFrame() + 20;

        Dx610PlaybackFeed feed{};
        feed.sizes[0] = 264;
        feed.sizeCount = 1;
        feed.asioBytes[0] = leftBytes.data();
        feed.asioBytes[1] = rightBytes.data();
        feed.asioByteCount = 175;
        feed.startFrame = start;
        feed.asioStreaming = 1;
        ASSERT_EQ(Feed(feed), STATUS_SUCCESS);
        Dx610PlaybackProbe probe = Playback();
        EXPECT_EQ(probe.playbackTransfers, before);
        EXPECT_EQ(probe.packetSizesWaiting, 1u);

        const uint8_t last[2] = {leftBytes[175], rightBytes[175]};
        feed = Dx610PlaybackFeed{};
        feed.asioBytes[0] = &last[0];
        feed.asioBytes[1] = &last[1];
        feed.asioByteCount = 1;
        feed.startFrame = start;
        feed.asioStreaming = 1;
        ASSERT_EQ(Feed(feed), STATUS_SUCCESS);
        probe = Playback();
        EXPECT_EQ(probe.playbackTransfers, before + 1);
        EXPECT_EQ(probe.packetSizesWaiting, 0u);
        EXPECT_EQ(probe.asioPlaybackBytes[0], 176 - 44 * sampleBytes);
        EXPECT_EQ(probe.asioPlaybackBytes[1], 176 - 44 * sampleBytes);

        M().RunFor(40ms);
        const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].frame, start);
        ASSERT_EQ(played[0].samples.size(), 44u);
        for (uint32_t j = 0; j < 44; ++j) {
            const int32_t v = sampleBytes == 4 ? value(j) : Upper16Of24(value(j));
            EXPECT_EQ(played[0].samples[j],
                      (sim::StereoFrame{v, sampleBytes == 4 ? -v : Upper16Of24(-value(j))}))
                << j;
        }
    }
}

struct ReusedBufferCase {
    uint32_t sampleBytes;
    uint32_t size;
};

void PrintTo(const ReusedBufferCase& c, std::ostream* os) {
    *os << c.sampleBytes << "-byte samples, " << c.size << " bytes";
}

// One packet of the ASIO output alone, and what the device heard of it.
class AsioPacketTest : public PlaybackTest {
  protected:
    // A sample of each channel that differs from its neighbours in every byte.
    static int32_t Left(uint32_t j) { return static_cast<int32_t>(j * 0x10101) - 0x123456; }
    static int32_t Right(uint32_t j) { return ~Left(j); }
    // The packet at the frame given. A packet is ready once each FIFO holds two thirds of its size,
    // whatever the samples' width.
    void FeedAsio(uint32_t size, uint32_t startFrame, std::vector<uint8_t> left, std::vector<uint8_t> right) {
        left.resize(2 * size / 3);
        right.resize(2 * size / 3);
        Dx610PlaybackFeed feed{};
        feed.sizes[0] = size;
        feed.sizeCount = 1;
        feed.asioBytes[0] = left.data();
        feed.asioBytes[1] = right.data();
        feed.asioByteCount = 2 * size / 3;
        feed.startFrame = startFrame;
        feed.asioStreaming = 1;
        ASSERT_EQ(Feed(feed), STATUS_SUCCESS);
    }
    // A packet of frames samples of Left and Right, fed at the next frames, and the one packet played.
    void PlayAndCheck(uint32_t sampleBytes, uint32_t frames) {
        FeedAsio(frames * sim::FRAME_BYTES, Controller().CurrentFrame() + 20,
                 AsioSamples(sampleBytes, frames, Left), AsioSamples(sampleBytes, frames, Right));
        M().RunFor(40ms);
        const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
        ASSERT_EQ(played.size(), 1u);
        ASSERT_EQ(played[0].samples.size(), frames);
        for (uint32_t j = 0; j < frames; ++j) {
            const int32_t a = Left(j), b = Right(j);
            const sim::StereoFrame expected =
                sampleBytes == 4 ? sim::StereoFrame{a, b} : sim::StereoFrame{Upper16Of24(a), Upper16Of24(b)};
            EXPECT_EQ(played[0].samples[j], expected) << "frame " << j;
        }
    }
};

class ReusedBufferTest : public AsioPacketTest, public ::testing::WithParamInterface<ReusedBufferCase> {};

// Packets of the ASIO output alone go into buffers that carried full-scale audio before: every byte
// of the frames is the new audio's, with 2-byte samples the lowest byte of each sample silent, for
// frame counts that end after four frames at a time, after one more, and after three more.
TEST_P(ReusedBufferTest, AsioOnlyPacketsWriteEveryByteOfTheBuffer) {
    const ReusedBufferCase& c = GetParam();
    BootEngine();
    // Every context carries -1 on both channels, all bits set.
    constexpr uint32_t kContexts = 24;
    ASSERT_EQ(SetAsioOutput({3, {}, 4}), STATUS_SUCCESS);
    const std::vector<uint8_t> loud = AsioSamples(4, 50, [](uint32_t) { return -1; });
    const uint32_t start = Controller().CurrentFrame() + 20;
    for (uint32_t i = 0; i < kContexts; ++i) FeedAsio(300, start + i, loud, loud);
    M().RunFor(80ms);
    ASSERT_EQ(Playback().freeContexts, kContexts);
    Model().ClearRecords();

    ASSERT_EQ(SetAsioOutput({3, {}, c.sampleBytes}), STATUS_SUCCESS);
    PlayAndCheck(c.sampleBytes, c.size / sim::FRAME_BYTES);
    ASSERT_EQ(SetAsioOutput({0, {}, 4}), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Widths, ReusedBufferTest,
                         ::testing::Values(ReusedBufferCase{2, 270}, ReusedBufferCase{2, 264},
                                           ReusedBufferCase{2, 282}, ReusedBufferCase{4, 270},
                                           ReusedBufferCase{4, 264}, ReusedBufferCase{4, 282}));

// 26 waiting sizes in one call: a transfer of 25 packets, and the 26th in a second transfer at the
// frame after them; the samples run on across both.
TEST_F(PlaybackTest, The26thWaitingSizeGoesToTheNextTransfer) {
    BootEngine();
    ASSERT_EQ(SetAsioOutput({3, {}, 4}), STATUS_SUCCESS);
    const auto value = [](uint32_t j) { return static_cast<int32_t>(j) + 1; };
    const std::vector<uint8_t> left = AsioSamples(4, 26 * 45, value);
    const std::vector<uint8_t> right = AsioSamples(4, 26 * 45, [&](uint32_t j) { return -value(j); });
    Dx610PlaybackFeed feed{};
    for (uint32_t i = 0; i < 26; ++i) feed.sizes[i] = i % 2 ? 270 : 264;
    feed.sizeCount = 26;
    feed.asioBytes[0] = left.data();
    feed.asioBytes[1] = right.data();
    feed.asioByteCount = static_cast<uint32_t>(left.size());
    feed.startFrame = Controller().CurrentFrame() + 20;
    feed.asioStreaming = 1;
    const uint32_t before = Playback().playbackTransfers;
    ASSERT_EQ(Feed(feed), STATUS_SUCCESS);
    EXPECT_EQ(Playback().playbackTransfers, before + 2);
    M().RunFor(60ms);
    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    ASSERT_EQ(played.size(), 26u);
    uint32_t j = 0;
    for (uint32_t i = 0; i < 26; ++i) {
        EXPECT_EQ(played[i].frame, feed.startFrame + i);
        EXPECT_EQ(played[i].bytes, feed.sizes[i]);
        for (const sim::StereoFrame& f : played[i].samples) {
            ASSERT_EQ(f, (sim::StereoFrame{value(j), -value(j)})) << "frame " << j;
            ++j;
        }
    }
    ASSERT_EQ(SetAsioOutput({0, {}, 4}), STATUS_SUCCESS);
}

// ASIO output buffers made while another client runs the engine: each period copies the output into
// the ASIO FIFOs, and the sizes that waited a second for them go out, silent as ASIO does not stream,
// from the next frame the device can still take, at consecutive frames and without a restart.
TEST_F(PlaybackTest, SizesThatWaitedGoOutAtAFrameStillToCome) {
    BootEngine();
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(1s);
    ASSERT_TRUE(Model().PlaybackPackets().empty());
    const uint32_t runs = Engine().engineRuns;
    std::vector<uint8_t> half = AsioSamples(4, 1024, [](uint32_t j) { return static_cast<int32_t>(j) + 1; });
    ASSERT_EQ(SetAsioOutput({3, {{half.data(), half.data()}, {half.data(), half.data()}}, 4}),
              STATUS_SUCCESS);
    const uint32_t now = Controller().CurrentFrame();
    M().RunFor(500ms);
    EXPECT_EQ(Engine().engineRuns, runs);
    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    ASSERT_GT(played.size(), 400u);
    EXPECT_GT(played[0].frame, now);
    for (size_t i = 1; i < played.size(); ++i) ASSERT_EQ(played[i].frame, played[i - 1].frame + 1) << i;
    for (const sim::StereoFrame& f : PlayedFrames()) ASSERT_EQ(f, sim::StereoFrame{});
    ASSERT_EQ(SetAsioOutput({0, {}, 4}), STATUS_SUCCESS);
    SetClient(DX610_CLIENT_TUNER, false);
}

// Sizes that waited go out six frames after the start of the latest capture transfer at the build,
// not a frame sooner: the machine is stepped a frame at a time, the capture transfers read before
// each step, so the build that made the first transfer is known with the captures it saw.
TEST_F(PlaybackTest, ALateTransferStartsExactlySixFramesAfterTheLatestCaptureStart) {
    BootEngine();
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(500ms);
    ASSERT_TRUE(Model().PlaybackPackets().empty());
    std::vector<uint8_t> half = AsioSamples(4, 1024, [](uint32_t j) { return static_cast<int32_t>(j) + 1; });
    ASSERT_EQ(SetAsioOutput({3, {{half.data(), half.data()}, {half.data(), half.data()}}, 4}),
              STATUS_SUCCESS);
    const uint32_t before = Playback().playbackTransfers;
    uint32_t latest = 0;
    for (int step = 0; step < 500 && Playback().playbackTransfers == before; ++step) {
        const Dx610EngineProbe e = Engine();
        const uint32_t a = e.contextStartFrame[0], b = e.contextStartFrame[1];
        latest = static_cast<int32_t>(b - a) > 0 ? b : a;
        M().RunFor(1ms);
    }
    ASSERT_NE(Playback().playbackTransfers, before);
    M().RunFor(100ms);
    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played[0].frame, latest + 6);
    ASSERT_EQ(SetAsioOutput({0, {}, 4}), STATUS_SUCCESS);
    SetClient(DX610_CLIENT_TUNER, false);
}

// ASIO streams but its output buffers went away: the render stream plays alone, with nothing of what
// the ASIO output left behind.
TEST_F(PlaybackTest, WithoutAsioOutputBuffersNothingOfTheAsioOutputIsMixed) {
    BootEngine();
    std::vector<uint8_t> half = AsioSamples(4, 1024, [](uint32_t) { return 0x100000; });
    ASSERT_EQ(SetAsioOutput({3, {{half.data(), half.data()}, {half.data(), half.data()}}, 4}),
              STATUS_SUCCESS);
    RenderRing ring(4096, kFormat32 | kStereo);
    ring.Fill(0x10);
    RunRender(ring);
    ASSERT_EQ(SetClient(DX610_CLIENT_ASIO, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(300ms);
    ASSERT_FALSE(PlayedFrames().empty());
    EXPECT_EQ(PlayedFrames().back(), (sim::StereoFrame{0x100010, 0x100010}));
    ASSERT_EQ(SetAsioOutput({0, {}, 4}), STATUS_SUCCESS);
    M().RunFor(50ms);  // the transfers built before the change have gone out
    Model().ClearRecords();
    M().RunFor(300ms);
    const std::vector<sim::StereoFrame> frames = PlayedFrames();
    ASSERT_GT(frames.size(), 8000u);
    for (size_t j = 0; j < frames.size(); ++j)
        ASSERT_EQ(frames[j], (sim::StereoFrame{0x10, 0x10})) << "frame " << j;
    SetClient(DX610_CLIENT_ASIO, false);
    StopRender();
}

}  // namespace
}  // namespace dx610::test
