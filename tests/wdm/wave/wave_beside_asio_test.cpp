// Windows audio played while an ASIO host streams: the device's line output carries both, the render
// stream's samples added to the ASIO output's in 32 bits and saturated where the sum leaves the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/wave/asio_constant_host.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;
using plat::ks::WaveShape;

constexpr int32_t kMax24 = 0x7FFFFF;
constexpr int32_t kMin24 = -0x800000;

// The ASIO outputs hold loud constants of opposite sign; the low byte is below what the device plays.
constexpr int32_t kAsioLeft = 0x600000;
constexpr int32_t kAsioRight = -0x600000;
int32_t AsioWord(int32_t sample24) {
    return static_cast<int32_t>(static_cast<uint32_t>(sample24) << 8 | 0x5A);
}

int32_t SignExtend24(uint32_t v) {
    return static_cast<int32_t>(v << 8) >> 8;
}

// Frame k of what the application plays, as 24-bit values: both sides sweep the whole range, so
// each is loud with and against its ASIO constant. Never 0, so the first played frame shows.
int32_t Played(uint64_t k, int side) {
    const auto n = static_cast<uint32_t>(k + 1);
    const int32_t v = side == 0 ? SignExtend24(n * 40009u) : SignExtend24(n * 77711u + 0x400000u);
    return v == 0 ? 1 : v;
}

int32_t Clamp24(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, kMin24, kMax24));
}

struct MixCase {
    const char* name;
    WaveShape shape;
};

void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.name;
}

// The line output's frame for played frame k (mono plays into A only; 16-bit samples add to the
// upper 16 bits and leave the ASIO sample's lowest 8 played bits as they were).
// clipped[s] tells whether side s saturated.
sim::StereoFrame Mixed(const MixCase& c, uint64_t k, bool clipped[2]) {
    int32_t side[2] = {kAsioLeft, kAsioRight};
    for (int s = 0; s < 2; ++s) clipped[s] = false;
    for (int s = 0; s < c.shape.channels; ++s) {
        if (c.shape.bits == 16) {
            const int64_t top = (side[s] >> 8) + (Played(k, s) >> 8);
            clipped[s] = top > 0x7FFF || top < -0x8000;
            side[s] =
                static_cast<int32_t>(std::clamp<int64_t>(top, -0x8000, 0x7FFF) * 256) | (side[s] & 0xFF);
        } else {
            const int64_t sum = int64_t{side[s]} + Played(k, s);
            clipped[s] = sum > kMax24 || sum < kMin24;
            side[s] = Clamp24(sum);
        }
    }
    return {side[0], side[1]};
}

void StoreSample(uint8_t* p, unsigned bytes, int32_t sample) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * i));
}

class WaveBesideAsioTest : public WdmTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P(WaveBesideAsioTest, TheLineOutputIsTheSaturatedSumOfTheAsioOutputAndTheRenderStream) {
    const MixCase& c = GetParam();
    sim::Machine& machine = BootWdm(false);
    const uint64_t frames = 3 * 0x20000 / c.shape.FrameBytes();  // three laps of the cyclic buffer
    M().Device().SetRecordLimit(static_cast<size_t>(frames / 40 + 20000));

    AsioConstantHost host;
    ASSERT_EQ(host.Start(c.shape.rate, AsioWord(kAsioLeft), AsioWord(kAsioRight)), "");
    machine.RunFor(1s);
    const uint64_t switchesBefore = host.SwitchCount();

    const unsigned bytes = c.shape.bits / 8u;
    const ULONG frameBytes = c.shape.FrameBytes();
    std::vector<uint8_t> data(frames * frameBytes);
    for (uint64_t k = 0; k < frames; ++k)
        for (int s = 0; s < c.shape.channels; ++s) {
            const int32_t v = Played(k, s);
            StoreSample(&data[k * frameBytes + s * bytes], bytes,
                        bytes == 2   ? v >> 8
                        : bytes == 3 ? v
                                     : static_cast<int32_t>(static_cast<uint32_t>(v) << 8));
        }

    plat::win32::UserProcess process("player");
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        ASSERT_EQ(stream.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, c.shape), ERROR_SUCCESS);
        ASSERT_EQ(stream.Play(data.data(), data.size(), 4000 * frameBytes, 4000), ERROR_SUCCESS);
        EXPECT_EQ(stream.Close(), ERROR_SUCCESS);
    }
    process.End();
    EXPECT_GT(host.SwitchCount(), switchesBefore) << "ASIO streamed all along";
    ASSERT_EQ(host.Stop(), "");

    std::vector<sim::StereoFrame> out;
    for (const sim::PlaybackPacket& packet : M().Device().PlaybackPackets())
        out.insert(out.end(), packet.samples.begin(), packet.samples.end());
    const sim::StereoFrame asioOnly{kAsioLeft, kAsioRight};
    // Before the application plays, the line output is ASIO's alone.
    size_t first = 0;
    while (first < out.size() && out[first] != asioOnly) ++first;
    ASSERT_LT(first, out.size()) << "the ASIO output never reached the line output";
    while (first < out.size() && out[first] == asioOnly) ++first;
    ASSERT_GE(out.size() - first, frames + 1000) << "the line output ends early";
    uint64_t saturated[2] = {0, 0};
    for (uint64_t k = 0; k < frames; ++k) {
        bool clipped[2];
        const sim::StereoFrame want = Mixed(c, k, clipped);
        ASSERT_EQ(out[first + k], want) << "frame " << k << " of " << frames << ": " << out[first + k].a
                                        << ", " << out[first + k].b << " for " << want.a << ", " << want.b;
        saturated[0] += clipped[0];
        saturated[1] += clipped[1];
    }
    EXPECT_GT(saturated[0], 0u);
    if (c.shape.channels == 2) {
        EXPECT_GT(saturated[1], 0u);
    }
    // After the application's data, ASIO's output goes on alone.
    for (uint64_t k = frames; k < frames + 1000; ++k) ASSERT_EQ(out[first + k], asioOnly) << k;
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveBesideAsioTest,
                         ::testing::Values(MixCase{"Stereo24", {2, 24, 48000}},
                                           MixCase{"Stereo32", {2, 32, 48000}},
                                           MixCase{"Stereo16", {2, 16, 48000}},
                                           MixCase{"Mono24", {1, 24, 48000}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wdm::test
