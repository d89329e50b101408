// The stream requests and properties of a wave pin as an application sends them to "Wave1" and
// "Wave2": checked headers, reads that end early, data that runs short, the position and the format.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "sim/signal_source.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_miniport.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;
using plat::ks::WaveShape;

constexpr WaveShape kStereo16{2, 16, 48000};

class WavePinRequestsTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm(false);
        process_ = std::make_unique<plat::win32::UserProcess>("application");
    }
    void TearDown() override {
        process_->End();
        process_.reset();
        WdmTest::TearDown();
    }
    ULONG TransportPosition(ULONG index) {
        const TransportInterface t = View().transport;
        return t.GetStreamPosition(t.Context, index);
    }

    std::unique_ptr<plat::win32::UserProcess> process_;
};

DWORD Send(HANDLE pin, DWORD code, std::vector<KSSTREAM_HEADER>& headers, DWORD length) {
    DWORD returned = 0;
    return DeviceIoControl(pin, code, nullptr, 0, headers.data(), length, &returned, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

TEST_F(WavePinRequestsTest, StreamRequestsWithHeadersThatDoNotHoldAreRefused) {
    auto in = process_->Enter();
    plat::ks::WaveStream render;
    ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
    plat::ks::WaveStream capture;
    ASSERT_EQ(capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
    std::vector<UCHAR> bytes(64);
    KSSTREAM_HEADER good{};
    good.Size = sizeof(KSSTREAM_HEADER);
    good.FrameExtent = good.DataUsed = 64;
    good.Data = bytes.data();
    struct Case {
        const char* what;
        bool capture;
        DWORD code;
        KSSTREAM_HEADER header;
        DWORD length;
        DWORD error;
    };
    KSSTREAM_HEADER small = good;
    small.Size = sizeof(KSSTREAM_HEADER) - 8;
    KSSTREAM_HEADER large = good;
    large.Size = sizeof(KSSTREAM_HEADER) + 8;
    KSSTREAM_HEADER overfull = good;
    overfull.DataUsed = 65;
    KSSTREAM_HEADER noData = good;
    noData.Data = nullptr;
    KSSTREAM_HEADER huge = good;
    huge.FrameExtent = huge.DataUsed = 0x1000001;
    const Case cases[] = {
        {"short output buffer", false, IOCTL_KS_WRITE_STREAM, good, sizeof(KSSTREAM_HEADER) - 1,
         ERROR_INSUFFICIENT_BUFFER},
        {"header smaller than its record", false, IOCTL_KS_WRITE_STREAM, small, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_PARAMETER},
        {"header larger than the buffer", false, IOCTL_KS_WRITE_STREAM, large, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_PARAMETER},
        {"more data used than the frame holds", false, IOCTL_KS_WRITE_STREAM, overfull,
         sizeof(KSSTREAM_HEADER), ERROR_INVALID_PARAMETER},
        {"render data without an address", false, IOCTL_KS_WRITE_STREAM, noData, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_USER_BUFFER},
        {"capture frame without an address", true, IOCTL_KS_READ_STREAM, noData, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_USER_BUFFER},
        {"a frame beyond the port's limit", true, IOCTL_KS_READ_STREAM, huge, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_PARAMETER},
        {"a read on the render pin", false, IOCTL_KS_READ_STREAM, good, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_FUNCTION},
        {"a write on the capture pin", true, IOCTL_KS_WRITE_STREAM, good, sizeof(KSSTREAM_HEADER),
         ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        std::vector<KSSTREAM_HEADER> headers{c.header};
        EXPECT_EQ(Send(c.capture ? capture.Pin() : render.Pin(), c.code, headers, c.length), c.error)
            << c.what;
    }
    // Seventeen headers in one request are more than the port takes.
    std::vector<KSSTREAM_HEADER> many(17, good);
    EXPECT_EQ(Send(render.Pin(), IOCTL_KS_WRITE_STREAM, many, 17 * sizeof(KSSTREAM_HEADER)),
              ERROR_INVALID_PARAMETER);
    // Headers without bytes end at once.
    KSSTREAM_HEADER empty = good;
    empty.DataUsed = 0;
    std::vector<KSSTREAM_HEADER> none{empty, empty};
    EXPECT_EQ(Send(render.Pin(), IOCTL_KS_WRITE_STREAM, none, 2 * sizeof(KSSTREAM_HEADER)), ERROR_SUCCESS);
}

// A read that the stream cannot fill in time ends with what came; one on a pin that does not run gets
// nothing.
TEST_F(WavePinRequestsTest, AReadThatTimesOutEndsWithTheBytesThatCame) {
    M().Device().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Ramp());
    auto in = process_->Enter();
    plat::ks::WaveStream capture;
    ASSERT_EQ(capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, {1, 24, 48000}), ERROR_SUCCESS);
    std::vector<UCHAR> buffer(3 * 48000 * 4);  // four seconds
    ULONG got = 0;
    EXPECT_EQ(capture.Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got, 1000),
              ERROR_OPERATION_ABORTED);
    EXPECT_GT(got, 3u * 48000 / 2);
    EXPECT_LT(got, 3u * 48000 * 2);
    EXPECT_EQ(got % 3, 0u);

    ASSERT_EQ(plat::ks::SetState(capture.Pin(), KSSTATE_PAUSE), ERROR_SUCCESS);
    EXPECT_EQ(capture.Read(buffer.data(), 300, &got, 200), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(got, 0u);
}

// Data that comes too late for the device: what the device played meanwhile is silence, and the late data
// plays whole after it, never what the buffer held before.
TEST_F(WavePinRequestsTest, RenderDataThatRunsShortLeavesSilenceAndTheLateDataPlaysWhole) {
    auto in = process_->Enter();
    plat::ks::WaveStream render;
    ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, {2, 24, 48000}), ERROR_SUCCESS);
    auto frames = [](uint64_t from, uint64_t count) {
        std::vector<UCHAR> bytes(count * 6);
        for (uint64_t k = 0; k < count; ++k) {
            sim::PutSample24(&bytes[6 * k], sim::RampSample(sim::Channel::A, from + k));
            sim::PutSample24(&bytes[6 * k + 3], sim::RampSample(sim::Channel::B, from + k));
        }
        return bytes;
    };
    const std::vector<UCHAR> early = frames(1, 30000);  // more than the buffer's half: it wraps on
    ASSERT_EQ(render.Write(early.data(), static_cast<ULONG>(early.size())), ERROR_SUCCESS);
    M().RunFor(1500ms);
    const std::vector<UCHAR> late = frames(100001, 9000);
    ASSERT_EQ(render.Write(late.data(), static_cast<ULONG>(late.size())), ERROR_SUCCESS);
    M().RunFor(500ms);
    ASSERT_EQ(render.Close(), ERROR_SUCCESS);

    std::vector<sim::StereoFrame> out;
    for (const sim::PlaybackPacket& packet : M().Device().PlaybackPackets())
        out.insert(out.end(), packet.samples.begin(), packet.samples.end());
    // Runs of frames: silence, the early ramp, silence, the late ramp, silence.
    std::vector<std::pair<uint32_t, uint64_t>> runs;  // first counter (0: silence), frames
    for (const sim::StereoFrame& f : out) {
        const bool silent = f == sim::StereoFrame{};
        const uint32_t counter = silent ? 0 : sim::RampCounter(f.a);
        if (!silent) {
            ASSERT_EQ(f, (sim::StereoFrame{sim::RampSample(sim::Channel::A, counter),
                                           sim::RampSample(sim::Channel::B, counter)}));
        }
        if (!runs.empty() &&
            (silent ? runs.back().first == 0
                    : runs.back().first && runs.back().first + runs.back().second == counter)) {
            ++runs.back().second;
            continue;
        }
        runs.emplace_back(counter, 1);
    }
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[1], std::make_pair(1u, uint64_t{30000}));
    EXPECT_EQ(runs[2].first, 0u);
    EXPECT_EQ(runs[3], std::make_pair(100001u, uint64_t{9000}));
    EXPECT_EQ(runs[4].first, 0u);
}

TEST_F(WavePinRequestsTest, ThePositionPropertyIsTheStreamsByteCountPastTheCyclicBuffer) {
    auto in = process_->Enter();
    plat::ks::WaveStream capture;
    ASSERT_EQ(capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
    ASSERT_TRUE(M().RunUntil(
        [&] { return TransportPosition(TRANSPORT_STREAM_CAPTURE) > 2 * WAVE_DMA_BUFFER_MAX; }, 3s));
    ASSERT_EQ(plat::ks::SetState(capture.Pin(), KSSTATE_PAUSE), ERROR_SUCCESS);
    KSAUDIO_POSITION position{};
    ASSERT_EQ(plat::ks::WavePosition(capture.Pin(), &position), ERROR_SUCCESS);
    EXPECT_EQ(position.PlayOffset, TransportPosition(TRANSPORT_STREAM_CAPTURE));
    EXPECT_EQ(position.WriteOffset, position.PlayOffset);
    // A STOP starts the count again.
    ASSERT_EQ(capture.Stop(), ERROR_SUCCESS);
    ASSERT_EQ(plat::ks::WavePosition(capture.Pin(), &position), ERROR_SUCCESS);
    EXPECT_EQ(position.PlayOffset, 0u);
}

// Render: the write offset is where the written data ends in the stream, the play offset where the
// device is; a clip longer than the cyclic buffer is played once the play offset passes its end.
TEST_F(WavePinRequestsTest, TheRenderPositionTellsWhereTheWrittenDataEndsAndWhatHasPlayed) {
    auto in = process_->Enter();
    plat::ks::WaveStream render;
    ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
    std::vector<UCHAR> clip(3 * WAVE_DMA_BUFFER_MAX, 0x11);
    ULONG written = 0;
    for (; written < clip.size(); written += 0x8000)
        ASSERT_EQ(render.Write(clip.data(), 0x8000), ERROR_SUCCESS);
    KSAUDIO_POSITION position{};
    ASSERT_EQ(plat::ks::WavePosition(render.Pin(), &position), ERROR_SUCCESS);
    EXPECT_GE(position.WriteOffset, written);
    EXPECT_LT(position.PlayOffset, position.WriteOffset);
    EXPECT_LE(position.WriteOffset - position.PlayOffset, WAVE_DMA_BUFFER_MAX / 2);
    const ULONGLONG end = position.WriteOffset;
    ASSERT_EQ(render.Play(clip.data(), 0, 1, 480), ERROR_SUCCESS);
    ASSERT_EQ(plat::ks::WavePosition(render.Pin(), &position), ERROR_SUCCESS);
    EXPECT_GE(position.PlayOffset, end + 480 * kStereo16.FrameBytes());
    EXPECT_EQ(position.WriteOffset, position.PlayOffset);  // the data ran out: the device plays silence
    EXPECT_GE(TransportPosition(TRANSPORT_STREAM_RENDER), position.PlayOffset);
}

// KSPROPERTY_CONNECTION_DATAFORMAT reaches the stream: a new rate while the pin does not run, refused
// while it runs.
TEST_F(WavePinRequestsTest, TheDataFormatPropertySetsTheRateOfAStreamThatDoesNotRun) {
    auto in = process_->Enter();
    plat::ks::WaveStream render;
    ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
    ASSERT_TRUE(M().RunUntil([&] { return M().Device().State().sampleRate == 48000; }, 1s));
    const KSDATAFORMAT_WAVEFORMATEXTENSIBLE slower = plat::ks::WaveFormat({2, 16, 44100});
    EXPECT_EQ(plat::ks::SetPinFormat(render.Pin(), &slower.DataFormat), ERROR_INVALID_FUNCTION);
    ASSERT_EQ(plat::ks::SetState(render.Pin(), KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(plat::ks::SetPinFormat(render.Pin(), &slower.DataFormat), ERROR_SUCCESS);
    EXPECT_TRUE(M().RunUntil([&] { return M().Device().State().sampleRate == 44100; }, 1s));
    // A format that does not fit its own size is not read.
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE bad = slower;
    bad.DataFormat.FormatSize = sizeof(bad) + 8;
    const KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(plat::ks::Property(render.Pin(), &property, sizeof(property), &bad, sizeof(bad), nullptr),
              ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace wdm::test
