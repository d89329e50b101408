// Windows audio played and recorded at once by one process, the device's line output cabled back to
// its inputs: "Wave2" plays on the process's thread while a thread of the same process records
// "Wave1", and the recording holds every played frame, in order, after one shift: the round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;
using plat::ks::WaveShape;

constexpr sim::GainPair kUnity{0x4000, 0x4000};

int32_t SignExtend24(uint32_t v) {
    return static_cast<int32_t>(v << 8) >> 8;
}

// Frame k of what the application plays, as the device's 24-bit values at the resolution of the
// stream's samples: never silent, and no run of it repeats.
sim::StereoFrame Played(uint64_t k, const WaveShape& shape) {
    const auto n = static_cast<uint32_t>(k + 1);
    const int32_t keep = shape.bits == 16 ? ~0xFF : ~0;
    const int32_t a = (SignExtend24(n * 40009u) & keep) | 0x100;
    const int32_t b = (SignExtend24(n * 77711u + 0x400000u) & keep) | 0x100;
    return {a, shape.channels == 2 ? b : 0};
}

void StoreSample(uint8_t* p, unsigned bytes, int32_t d) {
    const int32_t host = bytes == 2   ? d >> 8
                         : bytes == 3 ? d
                                      : static_cast<int32_t>(static_cast<uint32_t>(d) << 8);
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(host) >> (8 * i));
}

int32_t LoadSample(const uint8_t* p, unsigned bytes) {
    uint32_t u = 0;
    for (unsigned i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    const int32_t host = static_cast<int32_t>(u << (32 - 8 * bytes)) >> (32 - 8 * bytes);
    return bytes == 2 ? host * 256 : bytes == 3 ? host : host >> 8;
}

class WaveLoopbackTest : public WdmTest, public ::testing::WithParamInterface<WaveShape> {};

TEST_P(WaveLoopbackTest, OneProcessPlaysAndRecordsAtOnceAndGetsEveryFrameBackAfterTheRoundTrip) {
    const WaveShape shape = GetParam();
    sim::Machine& machine = BootWdm(false);
    // The loopback hears the output level, which every start of the device fades down from unity and
    // back up around the switch to its input.
    enum { Unset, AtUnity, Fading, Over } phase = Unset;
    ASSERT_TRUE(machine.RunUntil(
        [&] {
            const bool unity = M().Device().State().gains[sim::GAIN_GROUP_OUTPUT] == kUnity;
            if (phase == Unset && unity) phase = AtUnity;
            if (phase == AtUnity && !unity) phase = Fading;
            if (phase == Fading && unity) phase = Over;
            return phase == Over;
        },
        5s));
    M().Device().SetLoopback(true);

    const uint64_t frames = 3 * 0x20000 / shape.FrameBytes();  // three laps of the cyclic buffer
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    std::vector<uint8_t> data(frames * frameBytes);
    for (uint64_t k = 0; k < frames; ++k) {
        const sim::StereoFrame f = Played(k, shape);
        StoreSample(&data[k * frameBytes], bytes, f.a);
        if (shape.channels == 2) StoreSample(&data[k * frameBytes + bytes], bytes, f.b);
    }
    const size_t recordFrames = frames + shape.rate;  // and a second for the way back
    std::vector<sim::StereoFrame> recorded;

    plat::win32::UserProcess process("player-recorder");
    {
        auto in = process.Enter();
        plat::ks::WaveStream capture, render;
        ASSERT_EQ(capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, shape, KSSTATE_STOP),
                  ERROR_SUCCESS);
        ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, shape, KSSTATE_STOP),
                  ERROR_SUCCESS);
        plat::ks::WaveRecorder recorder(capture, recordFrames * frameBytes, 3000 * frameBytes);
        ASSERT_EQ(recorder.Start(), ERROR_SUCCESS);
        ASSERT_EQ(capture.Run(), ERROR_SUCCESS);
        ASSERT_EQ(render.Run(), ERROR_SUCCESS);
        EXPECT_EQ(render.Play(data.data(), data.size(), 4000 * frameBytes, 4000), ERROR_SUCCESS);
        ASSERT_TRUE(recorder.Wait(10'000));
        ASSERT_EQ(recorder.Error(), ERROR_SUCCESS);
        ASSERT_EQ(recorder.BytesRecorded(), recordFrames * frameBytes);
        for (size_t k = 0; k < recordFrames; ++k) {
            const uint8_t* p = &recorder.Data()[k * frameBytes];
            recorded.push_back(
                {LoadSample(p, bytes), shape.channels == 2 ? LoadSample(p + bytes, bytes) : 0});
        }
        EXPECT_EQ(render.Close(), ERROR_SUCCESS);
        EXPECT_EQ(capture.Close(), ERROR_SUCCESS);
    }
    process.End();

    // Before the first played frame came back the inputs heard silence.
    size_t trip = 0;
    while (trip < recorded.size() && recorded[trip] == sim::StereoFrame{}) ++trip;
    ASSERT_GT(trip, 0u) << "the recording began with sound";
    ASSERT_LT(trip, shape.rate / 10) << "more than 100 ms round trip";
    for (uint64_t k = 0; k < frames; ++k)
        ASSERT_EQ(recorded[trip + k], Played(k, shape))
            << "frame " << k << " of " << frames << ", " << trip << " frames round trip";
    // After the last played frame, the port's silence came back.
    for (size_t k = trip + frames; k < recorded.size(); ++k)
        ASSERT_EQ(recorded[k], sim::StereoFrame{}) << "frame " << k - trip;
}

std::string Name(const ::testing::TestParamInfo<WaveShape>& info) {
    return std::to_string(info.param.bits) + "bit" + (info.param.channels == 1 ? "Mono" : "Stereo") +
           std::to_string(info.param.rate);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveLoopbackTest,
                         ::testing::Values(WaveShape{2, 24, 48000}, WaveShape{1, 16, 44100},
                                           WaveShape{2, 32, 44100}, WaveShape{2, 16, 48000}),
                         Name);

}  // namespace
}  // namespace wdm::test
