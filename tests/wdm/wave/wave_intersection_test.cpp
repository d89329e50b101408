// The wave miniport's answer to a client's data range while no stream is open: the format it proposes
// is one the streams take, or there is none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "shared/transport_interface.h"
#include "tests/support/kernel_fixture.h"
#include "tests/wdm/wave/wave_test_formats.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_format.h"
#include "wdm-driver/wave/wave_miniport.h"

namespace {

using wave_test::Range;
using wave_test::RangeLimits;

// Runs the miniport without a port or an adapter device: the intersection is asked for directly,
// and the device passed to the link is null.
class WaveIntersectionTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateWaveMiniport(&unknown, IID_IUnknown, nullptr, NonPagedPool), STATUS_SUCCESS);
        // The reference from the creation is kept through miniport_ and given back in TearDown. If
        // the creation fails, miniport_ stays null and TearDown skips the release.
        miniport_ = LinkWaveMiniport(unknown, TRANSPORT_STREAM_CAPTURE, nullptr);
    }
    void TearDown() override {
        if (miniport_) miniport_->Release();
        KernelTest::TearDown();
    }

    // Asks for the intersection of the client's range with the range the filters publish. Length
    // is only what the miniport is told; the memory behind it is always the whole of result_.
    NTSTATUS Intersect(KSDATARANGE* client, ULONG length, ULONG* resultLength,
                       ULONG pin = WAVE_STREAMING_PIN) {
        // A field the miniport leaves unwritten then shows up as 0xCC bytes instead of passing for
        // a proper zero.
        std::memset(&result_, 0xCC, sizeof(result_));
        return miniport_->DataRangeIntersection(
            pin, client, const_cast<PKSDATARANGE>(&PcmStreamRange.DataRange), length, &result_, resultLength);
    }

    WaveMiniport* miniport_ = nullptr;
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE result_{};
};

TEST_F(WaveIntersectionTest, WithNoStreamOpenTheHighestFormatBothRangesTakeIsProposed) {
    // The limits are channels, lowest and highest bits, lowest and highest rate. The client's 24
    // bits are below the pin's 32, and the pin's 48000 Hz is below the client's 96000, so each
    // side sets one of the maxima.
    auto client = Range({2, 16, 24, 8000, 96000});
    ULONG length = 0;
    ASSERT_EQ(Intersect(&client.DataRange, sizeof(result_), &length), STATUS_SUCCESS);
    // The 64-byte header and the 40 bytes of the extensible wave format.
    EXPECT_EQ(length, 104u);
    const WAVEFORMATEX& w = result_.WaveFormatExt.Format;
    EXPECT_EQ(result_.DataFormat.FormatSize, 104u);
    EXPECT_EQ(result_.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    EXPECT_EQ(result_.DataFormat.SampleSize, 6u);
    EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.wBitsPerSample, 24);
    EXPECT_EQ(w.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.nBlockAlign, 6);
    EXPECT_EQ(w.nAvgBytesPerSec, 6u * 48000);
    EXPECT_EQ(w.cbSize, 22);
    EXPECT_EQ(result_.WaveFormatExt.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(result_.WaveFormatExt.dwChannelMask, 3u);
    EXPECT_EQ(result_.WaveFormatExt.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    // The proposal must pass the same check that a stream's format has to pass.
    EXPECT_EQ(ValidateWaveFormat(&result_.DataFormat), STATUS_SUCCESS);

    // The client's channel maximum now decides: one channel, the front centre speaker, and frames
    // of 3 bytes instead of 6.
    auto mono = Range({1, 16, 24, 8000, 96000});
    ASSERT_EQ(Intersect(&mono.DataRange, sizeof(result_), &length), STATUS_SUCCESS);
    EXPECT_EQ(result_.WaveFormatExt.Format.nChannels, 1);
    EXPECT_EQ(result_.WaveFormatExt.dwChannelMask, 4u);
    EXPECT_EQ(result_.WaveFormatExt.Format.nBlockAlign, 3);
}

TEST_F(WaveIntersectionTest, TheBufferIsProbedForItsSizeFirst) {
    auto client = Range({});
    // Copies the header alone, then turns it into an analog range that has no wave format to
    // propose.
    KSDATARANGE none = client.DataRange;
    none.FormatSize = sizeof(KSDATARANGE);
    none.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    none.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    struct Case {
        KSDATARANGE* range;
        ULONG length;
        NTSTATUS status;
        ULONG resultLength;
    };
    // Length 0 asks for the size and gets it along with the overflow status. Any other length that
    // is too short, even by one byte, is an error and reports no size. The row that succeeds must
    // stay last, because the comparison after the loop reads what the last call left in result_.
    const Case cases[] = {
        {&client.DataRange, 0, STATUS_BUFFER_OVERFLOW, 104},
        {&client.DataRange, 103, STATUS_BUFFER_TOO_SMALL, 0},
        {&client.DataRange, 1, STATUS_BUFFER_TOO_SMALL, 0},
        {&none, 0, STATUS_BUFFER_OVERFLOW, 64},
        {&none, 63, STATUS_BUFFER_TOO_SMALL, 0},
        {&none, 64, STATUS_SUCCESS, 64},
    };
    for (const Case& c : cases) {
        ULONG length = 0;
        EXPECT_EQ(Intersect(c.range, c.length, &length), c.status) << c.length;
        EXPECT_EQ(length, c.resultLength) << c.length;
    }
    // The header-only answer is the client's header as it came.
    EXPECT_EQ(std::memcmp(&result_, &none, sizeof(none)), 0);
}

TEST_F(WaveIntersectionTest, AClientRangeThatIsNotAudioPcmIsRefused) {
    auto music = Range({});
    music.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    auto analog = Range({});
    analog.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    ULONG length = 0;
    EXPECT_EQ(Intersect(&music.DataRange, sizeof(result_), &length), STATUS_INVALID_PARAMETER);
    // With length 0 a valid range would get the overflow status and a size, so this shows that the
    // range is checked before the size query is answered.
    EXPECT_EQ(Intersect(&analog.DataRange, 0, &length), STATUS_INVALID_PARAMETER);
}

// A bare 64-byte header that claims audio PCM: the limits are not in it and are not read from past
// its end (the range sits alone in its allocation, so a sanitizer build sees any such read).
TEST_F(WaveIntersectionTest, AClientRangeTooShortForTheAudioLimitsIsRefusedUnread) {
    auto header = std::make_unique<KSDATARANGE>(Range({}).DataRange);
    // The declared size now matches the allocation, 64 bytes, where the audio limits would need
    // 88.
    header->FormatSize = sizeof(KSDATARANGE);
    ULONG length = 0;
    EXPECT_EQ(Intersect(header.get(), sizeof(result_), &length), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Intersect(header.get(), 0, &length), STATUS_INVALID_PARAMETER);
    // 87 bytes, one short of the full structure: a range that holds part of the limits is refused
    // as well.
    header->FormatSize = sizeof(KSDATARANGE_AUDIO) - 1;
    EXPECT_EQ(Intersect(header.get(), sizeof(result_), &length), STATUS_INVALID_PARAMETER);
}

TEST_F(WaveIntersectionTest, RangesThatShareNoFormatTheStreamsTakeDoNotMatch) {
    struct Case {
        const char* what;
        RangeLimits limits;
    };
    // The first two rows miss the pin's rates altogether. The rows with 45000 to 46000 Hz, 8 to 12
    // bits and 20 bits do overlap the pin's range, but hold no value the streams take, so
    // comparing limits alone would wrongly find a match.
    const Case cases[] = {
        {"rates below 44.1 kHz", {2, 16, 24, 8000, 32000}},
        {"rates above 48 kHz", {2, 16, 24, 88200, 192000}},
        {"a rate between the two", {2, 16, 24, 45000, 46000}},
        {"8 to 12 bits", {2, 8, 12, 8000, 96000}},
        {"20 bits only", {2, 20, 20, 8000, 96000}},
        {"no channel", {0, 16, 24, 8000, 96000}},
    };
    for (const Case& c : cases) {
        auto client = Range(c.limits);
        ULONG length = 0;
        EXPECT_EQ(Intersect(&client.DataRange, sizeof(result_), &length), STATUS_NO_MATCH) << c.what;
    }
}

TEST_F(WaveIntersectionTest, WhereTheLowerMaximumIsRefusedTheHighestTakenValueBelowItIsProposed) {
    struct Case {
        RangeLimits limits;
        USHORT bits;
        ULONG rate;
    };
    // In the first row the lower maxima are 20 bits and 46000 Hz; neither is taken, so the answer
    // steps down to 16 bits and 44100 Hz. In the second, 31 bits steps down to 24. In the third
    // the pin's own maxima, 32 bits and 48000 Hz, are the lower ones and are taken as they are.
    const Case cases[] = {
        {{2, 8, 20, 8000, 46000}, 16, 44100},
        {{2, 16, 31, 44100, 44100}, 24, 44100},
        {{2, 24, 64, 48000, 96000}, 32, 48000},
    };
    for (const Case& c : cases) {
        auto client = Range(c.limits);
        ULONG length = 0;
        ASSERT_EQ(Intersect(&client.DataRange, sizeof(result_), &length), STATUS_SUCCESS);
        EXPECT_EQ(result_.WaveFormatExt.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(result_.WaveFormatExt.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(ValidateWaveFormat(&result_.DataFormat), STATUS_SUCCESS);
    }
}

TEST_F(WaveIntersectionTest, TheMiniportAnswersForItsOwnInterfacesOnly) {
    struct Case {
        const IID* iid;
        NTSTATUS status;
    };
    const Case cases[] = {{&IID_IUnknown, STATUS_SUCCESS},
                          {&IID_IMiniport, STATUS_SUCCESS},
                          {&IID_IMiniportWaveCyclic, STATUS_SUCCESS},
                          {&IID_IMiniportWaveCyclicStream, STATUS_INVALID_PARAMETER},
                          {&IID_IPortWaveCyclic, STATUS_INVALID_PARAMETER}};
    for (const Case& c : cases) {
        // Starts out as a pointer that is not null, so that finding null after a refusal proves
        // the miniport cleared it.
        PVOID object = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(miniport_->QueryInterface(*c.iid, &object), c.status);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(object, static_cast<IMiniportWaveCyclic*>(miniport_));
            // Gives back the reference QueryInterface added; the 1 that remains is the fixture's
            // own.
            EXPECT_EQ(miniport_->Release(), 1u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    PPCFILTER_DESCRIPTOR filter = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&filter), STATUS_SUCCESS);
    // The same table by address, and the capture one because SetUp linked the miniport to the
    // capture stream.
    EXPECT_EQ(filter, &CaptureFilterDescriptor);
}

}  // namespace
