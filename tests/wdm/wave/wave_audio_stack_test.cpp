// Windows audio through the wave filters, as an application streams it: a user process opens "Wave2"
// or "Wave1" with a format through the audio-stack client, runs it and writes or reads through the
// port, which copies through the miniport's cyclic buffer; the device's line output and inputs are the
// other end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "sim/signal_source.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wdm::test {
namespace {

using plat::ks::WaveShape;

int32_t LoadSample(const uint8_t* p, unsigned bytes) {
    uint32_t u = 0;
    for (unsigned i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    const unsigned shift = 32 - 8 * bytes;
    return static_cast<int32_t>(u << shift) >> shift;
}

void StoreSample(uint8_t* p, unsigned bytes, int32_t sample) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * i));
}

// The host sample that reaches the device as the 24-bit value d: the upper 16 bits for 16-bit samples,
// d itself packed, d left-aligned in 32 bits (the low byte is not heard).
int32_t HostSample(int32_t d, unsigned bits) {
    return bits == 16 ? d >> 8 : bits == 24 ? d : static_cast<int32_t>(static_cast<uint32_t>(d) << 8 | 0x5A);
}
// What the device's 24-bit value d becomes in the host's sample.
int32_t DeviceSample(int32_t host, unsigned bits) {
    return bits == 16 ? host * 256 : bits == 24 ? host : host >> 8;
}

// What the application plays: frame k of channel c is the device's ramp sample, at the resolution a
// 16-bit sample has (its counter in the upper 16 bits).
int32_t PlayedValue(sim::Channel c, uint64_t k, unsigned bits) {
    const int32_t d = sim::RampSample(c, bits == 16 ? k << 8 : k);
    return d;
}

std::string Name(const ::testing::TestParamInfo<WaveShape>& info) {
    return std::to_string(info.param.bits) + "bit" + (info.param.channels == 1 ? "Mono" : "Stereo") +
           std::to_string(info.param.rate);
}

std::vector<WaveShape> Shapes() {
    std::vector<WaveShape> shapes;
    for (USHORT bits : {16, 24, 32})
        for (USHORT channels : {1, 2})
            for (ULONG rate : {44100u, 48000u}) shapes.push_back({channels, bits, rate});
    return shapes;
}

class WaveAudioStackTest : public WdmTest, public ::testing::WithParamInterface<WaveShape> {
  protected:
    // Plays frames frames (more than the cyclic buffer holds, so it wraps) and checks the line output.
    void PlayAndCheck(WaveShape shape, uint64_t frames);
    // Checks a recording of frames frames of the inputs' ramp.
    void RecordAndCheck(WaveShape shape, uint64_t frames);
};

void WaveAudioStackTest::PlayAndCheck(WaveShape shape, uint64_t frames) {
    BootWdm(false);
    M().Device().SetRecordLimit(static_cast<size_t>(frames / 40 + 20000));  // packets: a frame each ms
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    std::vector<uint8_t> data(frames * frameBytes);
    for (uint64_t k = 0; k < frames; ++k)
        for (unsigned c = 0; c < shape.channels; ++c)
            StoreSample(&data[k * frameBytes + c * bytes], bytes,
                        HostSample(PlayedValue(static_cast<sim::Channel>(c), k + 1, shape.bits), shape.bits));

    plat::win32::UserProcess process("player");
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        ASSERT_EQ(stream.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, shape), ERROR_SUCCESS);
        // Pieces that are no whole number of frames: the port copies bytes, the device reads frames. The
        // device plays what is still ahead of it, then silence.
        ASSERT_EQ(stream.Play(data.data(), data.size(), 4000 * frameBytes + 1, 4000), ERROR_SUCCESS);
        EXPECT_EQ(M().Device().State().sampleRate, shape.rate);
        EXPECT_EQ(stream.Close(), ERROR_SUCCESS);
    }
    process.End();

    std::vector<sim::StereoFrame> out;
    for (const sim::PlaybackPacket& packet : M().Device().PlaybackPackets())
        out.insert(out.end(), packet.samples.begin(), packet.samples.end());
    size_t first = 0;
    while (first < out.size() && out[first] == sim::StereoFrame{}) ++first;
    ASSERT_GE(out.size() - first, frames + 1000) << "the line output ends early";
    for (uint64_t k = 0; k < frames; ++k) {
        const sim::StereoFrame want{
            PlayedValue(sim::Channel::A, k + 1, shape.bits),
            shape.channels == 2 ? PlayedValue(sim::Channel::B, k + 1, shape.bits) : 0};
        ASSERT_EQ(out[first + k], want) << "frame " << k << " of " << frames;
    }
    // Where the application's data ran out the port left silence, not what the buffer held before.
    for (uint64_t k = frames; k < frames + 1000; ++k) ASSERT_EQ(out[first + k], sim::StereoFrame{}) << k;
}

void WaveAudioStackTest::RecordAndCheck(WaveShape shape, uint64_t frames) {
    BootWdm(false);
    M().Device().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Ramp());
    M().Device().SetSignal(sim::Input::Analog, sim::Channel::B, sim::Signal::Ramp());
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    std::vector<uint8_t> data(frames * frameBytes);

    plat::win32::UserProcess process("recorder");
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        ASSERT_EQ(stream.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, shape), ERROR_SUCCESS);
        const ULONG piece = 3000 * frameBytes + 2;
        for (size_t at = 0; at < data.size(); at += piece) {
            const ULONG n = static_cast<ULONG>(std::min<size_t>(piece, data.size() - at));
            ULONG got = 0;
            ASSERT_EQ(stream.Read(&data[at], n, &got, 2000), ERROR_SUCCESS) << "at byte " << at;
            ASSERT_EQ(got, n);
        }
        EXPECT_EQ(M().Device().State().sampleRate, shape.rate);
        EXPECT_EQ(stream.Close(), ERROR_SUCCESS);
    }
    process.End();

    // The recording is the inputs' ramp from some sample on, with nothing lost or repeated.
    std::vector<int32_t> side[2];
    for (uint64_t k = 0; k < frames; ++k)
        for (unsigned c = 0; c < shape.channels; ++c)
            side[c].push_back(DeviceSample(LoadSample(&data[k * frameBytes + c * bytes], bytes), shape.bits));
    const int32_t keep = shape.bits == 16 ? ~0xFF : ~0;
    uint32_t counter = sim::RampCounter(side[0][0]);
    if (shape.bits == 16) {
        size_t change = 1;
        while (change < side[0].size() && side[0][change] == side[0][0]) ++change;
        ASSERT_LT(change, side[0].size());
        counter =
            (sim::RampCounter(side[0][change]) - static_cast<uint32_t>(change)) & sim::RAMP_COUNTER_MASK;
    }
    for (uint64_t k = 0; k < frames; ++k)
        for (unsigned c = 0; c < shape.channels; ++c)
            ASSERT_EQ(side[c][k], sim::RampSample(static_cast<sim::Channel>(c), counter + k) & keep)
                << "frame " << k << " channel " << c;
}

TEST_P(WaveAudioStackTest, AnApplicationPlaysARampThatReachesTheLineOutputSampleExact) {
    // Three laps of the 128 KiB buffer.
    PlayAndCheck(GetParam(), 3 * 0x20000 / GetParam().FrameBytes());
}

TEST_P(WaveAudioStackTest, AnApplicationRecordsTheInputsSampleExact) {
    RecordAndCheck(GetParam(), 3 * 0x20000 / GetParam().FrameBytes());
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveAudioStackTest, ::testing::ValuesIn(Shapes()), Name);

// The same for a minute of device time each (label soak).
class WaveAudioStackSoakTest : public WaveAudioStackTest {};

TEST_F(WaveAudioStackSoakTest, EveryFormatPlaysAndRecordsAMinuteSampleExact) {
    for (const WaveShape& shape : Shapes()) {
        SCOPED_TRACE(::testing::Message()
                     << shape.bits << " bits, " << shape.channels << " channels, " << shape.rate << " Hz");
        PlayAndCheck(shape, uint64_t{60} * shape.rate);
        ShutDown();
        if (HasFatalFailure()) return;
        RecordAndCheck(shape, uint64_t{60} * shape.rate);
        ShutDown();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace wdm::test
