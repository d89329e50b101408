// The wave miniport on a real wave-cyclic port and its stream, seen from the transport: the cyclic
// buffer it hands over, the states, formats, rates and positions it sends and reads.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/pool.h"
#include "tests/wdm/wave/wave_fixture.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_format.h"

namespace wave_test {
namespace {

// The failures are armed on this tag alone, so they hit the cyclic buffer's allocations and not
// the others that making a filter needs.
constexpr ULONG DMA_TAG = plat::PoolTag("PcDm");

using WaveMiniportTest = WaveFilterTest;
using WaveStreamTest = WaveFilterTest;

// The third attempt gets 32 KiB, which is the 0x8000 in the expected call. That call stands alone
// in the list, so the two sizes that failed were not announced to the transport.
TEST_F(WaveMiniportTest, TheCyclicBufferHalvesUntilItCanBeHadAndGoesToTheUsbDriverOnce) {
    plat::PoolFailTag(DMA_TAG, 2);  // 128 and 64 KiB fail
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_CAPTURE), nullptr);
    const std::vector<TransportCall> expected = {{Call::Buffer, 0, 0x8000}};
    EXPECT_EQ(transport_.StreamCalls(), expected);
    ASSERT_NE(transport_.buffer, nullptr);

    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 24, 48000}, TRUE);
    ASSERT_NE(stream, nullptr);
    // The stream's DMA channel works on the very memory the transport was given when the filter
    // was made. A buffer of its own would leave the two sides reading and writing different bytes.
    EXPECT_EQ(dma_->SystemAddress(), transport_.buffer);
    transport_.position = 0x12345;
    ULONG position = 0;
    EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    // The transport counts bytes without wrapping, while the port wants an offset into the cyclic
    // buffer. With 0x8000 bytes, 0x12345 has wrapped twice: 0x12345 - 2 * 0x8000 = 0x2345.
    EXPECT_EQ(position, 0x2345u);
    stream->Release();
}

TEST_F(WaveMiniportTest, WithNoBufferToBeHadInitFailsHoldingNothing) {
    // Six failures use up the sizes 128, 64, 32, 16, 8 and 4 KiB. Init gives up after the last
    // instead of trying a smaller one.
    plat::PoolFailTag(DMA_TAG, 6);  // 128 down to 4 KiB
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(MakeFilter(TRANSPORT_STREAM_RENDER, &status), nullptr);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    // The whole call list is checked here, not just the stream calls: a failed Init has told the
    // transport nothing that would need undoing.
    EXPECT_TRUE(transport_.calls.empty());
    // The adapter object went back with the rest: only the test's reference is left.
    EXPECT_EQ(adapterUnknown_->AddRef(), 2u);
    // AddRef above returned 2, so one reference was held before it. This takes the probing
    // reference back and leaves the count as it was.
    EXPECT_EQ(adapterUnknown_->Release(), 1u);
}

TEST_F(WaveMiniportTest, TheFilterIsThatOfItsStreamIndex) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PPCFILTER_DESCRIPTOR filter = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&filter), STATUS_SUCCESS);
    // The addresses are compared, so the miniport must hand out the shared descriptor itself and
    // not a copy of it.
    EXPECT_EQ(filter, &RenderFilterDescriptor);
}

TEST_F(WaveMiniportTest, OpeningAStreamStopsTheTransportStreamAndSetsTheRate) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    // Making the filter has already sent the buffer. Clearing the list leaves just what opening
    // the stream sends.
    transport_.calls.clear();
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 16, 44100}, FALSE);
    ASSERT_NE(stream, nullptr);
    // The order counts: the transport stream is stopped before the rate changes. The state entry
    // carries the render index 1, while the rate entry carries 0 for this render stream too.
    const std::vector<TransportCall> expected = {{Call::State, 1, KSSTATE_STOP}, {Call::Rate, 0, 44100}};
    EXPECT_EQ(transport_.StreamCalls(), expected);
    ASSERT_NE(dma_, nullptr);
    ASSERT_NE(group_, nullptr);
    stream->Release();
}

TEST_F(WaveMiniportTest, OneStreamAtATimeAndOnlyWithAFormatTheStreamsTake) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(Open({2, 20, 48000}, FALSE, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
    // The format contradicts itself: one channel, but a speaker mask with two bits set. It is
    // built by hand and passed straight to NewStream, as the mask must be changed after Format()
    // returns.
    auto stereo = Format({1, 24, 48000}, WAVE_FORMAT_EXTENSIBLE);
    stereo.WaveFormatExt.dwChannelMask = 3;
    // A non-null start value shows that a refused NewStream clears the pointer itself. Starting
    // from null, the check below would pass even if nothing were written.
    PMINIPORTWAVECYCLICSTREAM refused = reinterpret_cast<PMINIPORTWAVECYCLICSTREAM>(1);
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    EXPECT_EQ(miniport_->NewStream(&refused, nullptr, NonPagedPool, 0, FALSE, AsFormat(stereo), &dma, &group),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(refused, nullptr);

    PMINIPORTWAVECYCLICSTREAM first = Open({2, 24, 48000}, FALSE);
    ASSERT_NE(first, nullptr);
    // The format is the one just accepted, so the refusal comes from the stream already open.
    // Releasing that stream frees the place, and the same open then succeeds.
    EXPECT_EQ(Open({2, 24, 48000}, FALSE, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
    first->Release();
    PMINIPORTWAVECYCLICSTREAM again = Open({2, 24, 48000}, FALSE, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(again, nullptr);
    again->Release();
}

TEST_F(WaveMiniportTest, AnOpenStreamDecidesTheIntersection) {
    struct Case {
        ULONG index;
        BOOLEAN capture;
        RangeLimits client;
        NTSTATUS status;
    };
    // The open stream is 16 bits at 44100 Hz in each case. The third range starts at 48000 Hz and
    // the fourth at 24 bits, so both exclude it, although the filter could otherwise offer a
    // format within them.
    const Case cases[] = {
        // "Wave1": its one stream is open, no second format is proposed.
        {TRANSPORT_STREAM_CAPTURE, TRUE, {2, 16, 32, 8000, 96000}, STATUS_NO_MATCH},
        // "Wave2": the open stream's 16 bits at 44.1 kHz.
        {TRANSPORT_STREAM_RENDER, FALSE, {2, 16, 32, 8000, 96000}, STATUS_SUCCESS},
        {TRANSPORT_STREAM_RENDER, FALSE, {2, 16, 32, 48000, 96000}, STATUS_NO_MATCH},
        {TRANSPORT_STREAM_RENDER, FALSE, {2, 24, 32, 8000, 96000}, STATUS_NO_MATCH},
    };
    for (const Case& c : cases) {
        ASSERT_NE(MakeFilter(c.index), nullptr);
        PMINIPORTWAVECYCLICSTREAM stream = Open({2, 16, 44100}, c.capture);
        ASSERT_NE(stream, nullptr);
        auto client = Range(c.client);
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
        ULONG length = 0;
        EXPECT_EQ(miniport_->DataRangeIntersection(WAVE_STREAMING_PIN, &client.DataRange,
                                                   const_cast<PKSDATARANGE>(&PcmStreamRange.DataRange),
                                                   sizeof(result), &result, &length),
                  c.status);
        // The result is looked at only on success. The client's range reaches up to 32 bits and
        // 96000 Hz, so 16 bits and 44100 Hz can come only from the open stream, not from the best
        // format in the range.
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(result.WaveFormatExt.Format.nSamplesPerSec, 44100u);
            EXPECT_EQ(result.WaveFormatExt.Format.wBitsPerSample, 16);
        }
        stream->Release();
        CloseFilter();
    }
}

TEST_F(WaveStreamTest, StateChangesReachTheUsbDriverOnceEachWithTheFormatBeforeRun) {
    struct Case {
        WaveShape shape;
        ULONG flags;
    };
    // Each shape is paired with the flags its Format call must carry: 24-bit stereo must arrive as
    // 0x6, 32-bit mono as 0x8.
    const Case cases[] = {{{2, 24, 48000}, 0x6}, {{1, 32, 48000}, 0x8}, {{2, 16, 44100}, 0x5}};
    for (const Case& c : cases) {
        ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
        PMINIPORTWAVECYCLICSTREAM stream = Open(c.shape, FALSE);
        ASSERT_NE(stream, nullptr);
        transport_.calls.clear();
        EXPECT_EQ(stream->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
        EXPECT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        EXPECT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(stream->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        // Six state changes give four State entries and one Format entry. ACQUIRE sends nothing,
        // and the second RUN repeats neither the state nor the format. The format comes after
        // PAUSE and directly before RUN, so the transport knows the layout before data moves.
        const std::vector<TransportCall> expected = {{Call::State, 1, KSSTATE_PAUSE},
                                                     {Call::Format, 1, c.flags},
                                                     {Call::State, 1, KSSTATE_RUN},
                                                     {Call::State, 1, KSSTATE_PAUSE},
                                                     {Call::State, 1, KSSTATE_STOP}};
        EXPECT_EQ(transport_.StreamCalls(), expected) << c.flags;
        stream->Release();
        CloseFilter();
    }
}

// The interval asked for is returned and stored, but it does not set the framing. Ten milliseconds
// of 16-bit stereo at 48000 Hz would be 480 * 4 = 1920 bytes, yet the framing size stays at 1024.
TEST_F(WaveStreamTest, TheFramingSizeIsTheUsbDriversBlockInBytes) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 16, 48000}, FALSE);
    ASSERT_NE(stream, nullptr);
    ULONG framing = 0;
    EXPECT_EQ(stream->SetNotificationFreq(10, &framing), 10u);
    EXPECT_EQ(framing, 1024u);
    EXPECT_EQ(miniport_->notificationInterval, 10u);
    stream->Release();
}

// Time is in units of 100 ns, so one second is 10000000. For 16-bit stereo, 192000 bytes / 4 bytes
// a frame = 48000 frames, which is one second at 48000 Hz.
TEST_F(WaveStreamTest, APhysicalPositionBecomesTimeAtTheStreamsRate) {
    struct Case {
        WaveShape shape;
        LONGLONG bytes;
        LONGLONG time;
    };
    // The 24-bit case is not exactly one second. 10000000 / 6 bytes a frame is cut to 1666666
    // before it is multiplied, so 288000 bytes give 9999996. The other frame sizes divide evenly
    // and lose nothing.
    const Case cases[] = {
        {{2, 16, 48000}, 192000, 10000000},
        {{2, 24, 48000}, 288000, 1666666LL * 288000 / 48000},
        {{1, 16, 44100}, 88200, 10000000},
    };
    for (const Case& c : cases) {
        ASSERT_NE(MakeFilter(TRANSPORT_STREAM_CAPTURE), nullptr);
        PMINIPORTWAVECYCLICSTREAM stream = Open(c.shape, TRUE);
        ASSERT_NE(stream, nullptr);
        LONGLONG position = c.bytes;
        EXPECT_EQ(stream->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
        EXPECT_EQ(position, c.time);
        stream->Release();
        CloseFilter();
    }
}

TEST_F(WaveStreamTest, SilenceZeroesTheBytesAsked) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 16, 48000}, FALSE);
    ASSERT_NE(stream, nullptr);
    UCHAR bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two bytes of the eight are left out of the request, so a write past the length asked for
    // would show.
    stream->Silence(bytes, 6);
    const UCHAR expected[8] = {0, 0, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
    stream->Release();
}

TEST_F(WaveStreamTest, AStoppedStreamTakesANewRateButNotWhileItRuns) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 24, 48000}, FALSE);
    ASSERT_NE(stream, nullptr);
    transport_.calls.clear();
    auto slower = Format({2, 24, 44100});
    EXPECT_EQ(stream->SetFormat(AsFormat(slower)), STATUS_SUCCESS);
    const std::vector<TransportCall> rate = {{Call::Rate, 0, 44100}};
    EXPECT_EQ(transport_.StreamCalls(), rate);

    stream->SetState(KSSTATE_RUN);
    transport_.calls.clear();
    auto faster = Format({2, 24, 48000});
    // The rate is a valid one that was in use before, so just the RUN state can be the reason for
    // this refusal. Its status differs from the one for a bad format below.
    EXPECT_EQ(stream->SetFormat(AsFormat(faster)), STATUS_INVALID_DEVICE_REQUEST);
    auto refused = Format({2, 20, 48000});
    // The stream leaves RUN first, so that the format itself is judged and not the state.
    stream->SetState(KSSTATE_PAUSE);
    EXPECT_EQ(stream->SetFormat(AsFormat(refused)), STATUS_INVALID_PARAMETER);
    // Neither refused format sent a rate: the pause is the single entry since the list was
    // cleared.
    const std::vector<TransportCall> pausedOnly = {{Call::State, 1, KSSTATE_PAUSE}};
    EXPECT_EQ(transport_.StreamCalls(), pausedOnly);
    stream->Release();
}

// The USB driver was given the stream's sample size and channels when it went to RUN last; a format
// with another layout cannot be taken by a stopped stream and must not be reported as taken.
TEST_F(WaveStreamTest, AStoppedStreamRefusesAFormatWithAnotherLayout) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 24, 48000}, FALSE);
    ASSERT_NE(stream, nullptr);
    // The first two differ in rate as well as layout. They must be refused whole, without the new
    // rate being sent on its own.
    const WaveShape others[] = {{2, 16, 44100}, {1, 24, 44100}, {2, 32, 48000}};
    for (const WaveShape& shape : others) {
        transport_.calls.clear();
        auto format = Format(shape);
        EXPECT_EQ(stream->SetFormat(AsFormat(format)), STATUS_INVALID_PARAMETER) << shape.bits;
        EXPECT_TRUE(transport_.StreamCalls().empty()) << shape.bits;
    }
    transport_.calls.clear();
    stream->SetState(KSSTATE_RUN);
    // The flags are still 0x6, those of the 24-bit stereo the stream was opened with, so no
    // refused format has replaced the stored one.
    const std::vector<TransportCall> run = {{Call::Format, 1, 0x6}, {Call::State, 1, KSSTATE_RUN}};
    EXPECT_EQ(transport_.StreamCalls(), run);
    stream->SetState(KSSTATE_STOP);
    stream->Release();
}

// The USB driver writes into the cyclic buffer for as long as the stream runs; the buffer goes with
// the filter, so a stream closed while running must stop the transport stream first.
TEST_F(WaveStreamTest, AStreamClosedWhileRunningStopsItsTransportStreamFirst) {
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_CAPTURE), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 24, 48000}, TRUE);
    ASSERT_NE(stream, nullptr);
    stream->SetState(KSSTATE_RUN);
    transport_.WriteIfRunning(TRANSPORT_STREAM_CAPTURE);
    transport_.calls.clear();
    stream->Release();
    // The test sends no STOP itself; this one comes from releasing the last reference to the
    // stream.
    const std::vector<TransportCall> stopped = {{Call::State, 0, KSSTATE_STOP}};
    EXPECT_EQ(transport_.StreamCalls(), stopped);
    CloseFilter();  // the buffer is freed here
    EXPECT_EQ(transport_.state[TRANSPORT_STREAM_CAPTURE], ULONG(KSSTATE_STOP));
    // The buffer is gone by now. Were the transport stream still in RUN, this would write into
    // freed memory.
    transport_.WriteIfRunning(TRANSPORT_STREAM_CAPTURE);  // writes nothing
    EXPECT_EQ(transport_.position, 0u);
}

TEST_F(WaveStreamTest, TheUsbDriversNotificationReachesTheStreamsServiceGroup) {
    // The sink lives on the stack, so its reference counts are fixed numbers and no Release can
    // delete it. It must leave the group before the test ends.
    struct Sink final : IServiceSink {
        NTSTATUS QueryInterface(REFIID, PVOID* object) override {
            *object = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        void RequestService() override { ++services; }
        int services = 0;
    } sink;
    ASSERT_NE(MakeFilter(TRANSPORT_STREAM_RENDER), nullptr);
    PMINIPORTWAVECYCLICSTREAM stream = Open({2, 24, 48000}, FALSE);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(group_->AddMember(&sink), STATUS_SUCCESS);
    OnTransportStreamNotify(device_, TRANSPORT_STREAM_RENDER);
    EXPECT_EQ(sink.services, 1);
    OnTransportStreamNotify(device_, TRANSPORT_STREAM_CAPTURE);  // no miniport there
    // Neither stream has index 2: capture is 0 and render is 1. Such a notification must be
    // dropped without reaching a miniport.
    OnTransportStreamNotify(device_, 2);
    EXPECT_EQ(sink.services, 1);
    group_->RemoveMember(&sink);
    stream->Release();
    CloseFilter();
    // A notification can still arrive after the filter has closed. It must find an empty entry in
    // the table, not a pointer to the destroyed miniport.
    OnTransportStreamNotify(device_, TRANSPORT_STREAM_RENDER);  // the destroyed miniport left the table
    EXPECT_EQ(device_->waveMiniports[TRANSPORT_STREAM_RENDER], nullptr);
}

}  // namespace
}  // namespace wave_test
