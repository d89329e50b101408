// The outside client's audio on the model: the capture blocks handed to its input rings with its
// block callback, a block it does not take offered again, its output mixed from half a block behind
// its reply, in 4-byte and in 2-byte samples, and nothing written past its rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "sim/signal_source.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRingBytes = 8192;
constexpr uint32_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint32_t kBlockFrames = 1024;  // at the default ASIO buffer size

// The client: the fifth and the ninth offers are refused (the reply repeats), the others move its
// position to the end of the block offered. Each refusal leaves a block more waiting in the capture
// FIFOs, which hold four. Each call records the block found in the input ring of channel A.
struct HostClient {
    uint32_t sampleBytes = 4;
    std::vector<uint8_t> input[2];
    std::vector<uint8_t> output[2];
    std::mutex mutex;
    uint32_t calls = 0;
    uint32_t reply = 0;
    uint32_t blockBytes = 0;
    std::vector<uint32_t> offsets;
    std::vector<bool> taken;
    std::vector<std::vector<int32_t>> blocks;  // channel A, per call, as samples of the ring's width

    int32_t SampleAt(const std::vector<uint8_t>& ring, uint32_t offset) const {
        uint32_t word = 0;
        for (uint32_t b = 0; b < sampleBytes; ++b)
            word |= uint32_t{ring[(offset + b) % kRingBytes]} << (8 * b);
        return sampleBytes == 4 ? static_cast<int32_t>(word) >> 8 : static_cast<int32_t>(word);
    }
    static uint32_t Call(uint32_t captureOffset, void* context) {
        auto& self = *static_cast<HostClient*>(context);
        std::lock_guard lock(self.mutex);
        self.offsets.push_back(captureOffset);
        ++self.calls;
        const bool take = self.calls != 5 && self.calls != 9;
        self.taken.push_back(take);
        if (take) {
            std::vector<int32_t> block;
            for (uint32_t i = 0; i < kBlockFrames; ++i)
                block.push_back(self.SampleAt(self.input[0], captureOffset + i * self.sampleBytes));
            self.blocks.push_back(std::move(block));
            self.reply = (captureOffset + self.blockBytes) % kRingBytes;
        }
        return self.reply;
    }
};

class PlaybackHostTest : public EngineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PlaybackHostTest, BlocksReachTheClientOnceAndItsOutputPlaysFromHalfABlockBehindItsReply) {
    const uint32_t h = GetParam();
    BootEngine();
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    HostClient client;
    client.sampleBytes = h;
    client.blockBytes = kBlockFrames * h;
    Dx610HostTestClient setup{h, kRingBytes, 3, 3, {}, {}, &HostClient::Call, &client};
    for (int c = 0; c < 2; ++c) {
        client.input[c].assign(kRingBytes + kGuard, kGuardByte);
        client.output[c].assign(kRingBytes, 0);
        // Output slot i holds the sample i + 1 on A and its negation on B.
        for (uint32_t i = 0; i < kRingBytes / h; ++i) {
            const uint32_t word =
                static_cast<uint32_t>(c ? -static_cast<int32_t>(i + 1) : static_cast<int32_t>(i + 1))
                << (h == 4 ? 8 : 0);
            for (uint32_t b = 0; b < h; ++b)
                client.output[c][i * h + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        setup.input[c] = client.input[c].data();
        setup.output[c] = client.output[c].data();
    }
    ASSERT_EQ(CallEntry<Dx610SetHostClientFunction>(DX610_SET_HOST_CLIENT_EXPORT, Fdo(), &setup),
              STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(2s);
    ASSERT_EQ(CallEntry<Dx610SetHostClientFunction>(DX610_SET_HOST_CLIENT_EXPORT, Fdo(),
                                                    static_cast<const Dx610HostTestClient*>(nullptr)),
              STATUS_SUCCESS);
    std::lock_guard lock(client.mutex);
    ASSERT_GT(client.calls, 30u);
    // A refused block is offered again at the same offset; a taken one is followed by the next.
    for (size_t i = 1; i < client.offsets.size(); ++i) {
        const uint32_t step = client.taken[i - 1] ? client.blockBytes : 0;
        ASSERT_EQ(client.offsets[i], (client.offsets[i - 1] + step) % kRingBytes) << "call " << i;
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::all_of(client.input[c].begin() + kRingBytes, client.input[c].end(),
                                [](uint8_t b) { return b == kGuardByte; }));

    // The blocks taken are the captured samples without a gap or a repeat.
    std::vector<int32_t> delivered;
    for (size_t i = 0; i < client.blocks.size(); ++i)
        delivered.insert(delivered.end(), client.blocks[i].begin(), client.blocks[i].end());
    ASSERT_GT(delivered.size(), 20000u);
    const std::vector<sim::StereoFrame> sent = SentFrom(0);
    const auto heard = [&](size_t k) { return h == 4 ? sent[k].a : (sent[k].a >> 8) & 0xFFFF; };
    const size_t window = std::min<size_t>(delivered.size(), 600);
    const auto matchesAt = [&](size_t at) {
        for (size_t k = 0; k < window; ++k)
            if (heard(at + k) != delivered[k]) return false;
        return true;
    };
    size_t at = 0;
    while (at + delivered.size() < sent.size() && !matchesAt(at)) ++at;
    ASSERT_LT(at + delivered.size(), sent.size());
    for (size_t k = 0; k < delivered.size(); ++k) ASSERT_EQ(delivered[k], heard(at + k)) << "sample " << k;

    // Playback starts half a block behind the first reply, then runs on through the ring.
    const std::vector<sim::PlaybackPacket> played = Model().PlaybackPackets();
    ASSERT_FALSE(played.empty());
    const uint32_t firstReply = (client.offsets[0] + client.blockBytes) % kRingBytes;
    const uint32_t firstSlot = ((firstReply + kRingBytes - client.blockBytes / 2) % kRingBytes) / h;
    uint32_t slot = firstSlot;
    size_t frames = 0;
    for (const sim::PlaybackPacket& p : played)
        for (const sim::StereoFrame& f : p.samples) {
            const int32_t n = static_cast<int32_t>(slot + 1);
            const int32_t a = h == 4 ? n : n * 256;  // a 2-byte sample is the upper 16 bits
            ASSERT_EQ(f, (sim::StereoFrame{a, -a})) << "frame " << frames;
            slot = (slot + 1) % (kRingBytes / h);
            ++frames;
        }
    EXPECT_GT(frames, 40000u);
}

INSTANTIATE_TEST_SUITE_P(SampleBytes, PlaybackHostTest, ::testing::Values(4u, 2u));

}  // namespace
}  // namespace dx610::test
