// What the wave streams take: the format check, the transport's format flags and the filters' tables.
#include <gtest/gtest.h>

#include "shared/transport_interface.h"
#include "tests/wdm/wave/wave_test_formats.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_format.h"

namespace {

using wave_test::Format;
using wave_test::WaveShape;

// The refused rows keep the rest of their format within what is taken, so the refusal comes from
// the property the row names. 32 bits pass with the PCM tag, for example, which leaves the tag as
// the reason why the float row fails.
TEST(WaveFormatTest, ValidationTakesWhatTheDeviceCanCarry) {
    struct Case {
        const char* what;
        WaveShape shape;
        USHORT tag;
        NTSTATUS status;
    };
    // 47999 Hz lies between the two accepted rates, so it shows that rates are matched exactly and
    // not as a range. In the same way 20 bits lies between the accepted 16 and 24.
    const Case cases[] = {
        {"24-bit stereo at 48 kHz", {2, 24, 48000}, WAVE_FORMAT_PCM, STATUS_SUCCESS},
        {"20 bits", {2, 20, 48000}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"8 bits, within the pin's range", {2, 8, 48000}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"16-bit mono at 44.1 kHz", {1, 16, 44100}, WAVE_FORMAT_PCM, STATUS_SUCCESS},
        {"32 bits", {2, 32, 44100}, WAVE_FORMAT_PCM, STATUS_SUCCESS},
        {"three channels", {3, 16, 48000}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"no channel", {0, 16, 48000}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"47999 Hz", {2, 16, 47999}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"96 kHz", {2, 16, 96000}, WAVE_FORMAT_PCM, STATUS_INVALID_PARAMETER},
        {"extensible stereo", {2, 24, 48000}, WAVE_FORMAT_EXTENSIBLE, STATUS_SUCCESS},
        {"extensible mono", {1, 16, 48000}, WAVE_FORMAT_EXTENSIBLE, STATUS_SUCCESS},
        {"IEEE float", {2, 32, 48000}, 3, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        auto f = Format(c.shape, c.tag);
        EXPECT_EQ(ValidateWaveFormat(&f.DataFormat), c.status) << c.what;
    }
}

TEST(WaveFormatTest, AnExtensibleFormatMustNameItsSpeakersAndCarryItsTail) {
    auto mono = Format({1, 24, 48000}, WAVE_FORMAT_EXTENSIBLE);
    // Mask 3 has two bits set, front left and front right, which is one speaker too many for a
    // single channel.
    mono.WaveFormatExt.dwChannelMask = 3;
    EXPECT_EQ(ValidateWaveFormat(&mono.DataFormat), STATUS_INVALID_PARAMETER);
    // Mask 4 is the front centre speaker alone. Nothing else has changed since the refusal above,
    // so the mask was its cause.
    mono.WaveFormatExt.dwChannelMask = 4;
    EXPECT_EQ(ValidateWaveFormat(&mono.DataFormat), STATUS_SUCCESS);

    auto stereo = Format({2, 24, 48000}, WAVE_FORMAT_EXTENSIBLE);
    // The part of the extensible format behind WAVEFORMATEX takes 2 bytes for the samples union, 4
    // for the mask and 16 for the GUID, 22 in all. A cbSize of 20 would cut the GUID short.
    stereo.WaveFormatExt.Format.cbSize = 20;
    EXPECT_EQ(ValidateWaveFormat(&stereo.DataFormat), STATUS_INVALID_PARAMETER);

    // Built anew, so that the short cbSize does not carry over and cause the next refusal.
    stereo = Format({2, 24, 48000}, WAVE_FORMAT_EXTENSIBLE);
    // The SubFormat of the outer header still stands as Format made it; the one inside the
    // extensible part is checked on its own.
    stereo.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    EXPECT_EQ(ValidateWaveFormat(&stereo.DataFormat), STATUS_INVALID_PARAMETER);

    // The extensible tag in a format only as long as a WAVEFORMATEX: its tail is not there to read.
    stereo = Format({2, 24, 48000}, WAVE_FORMAT_EXTENSIBLE);
    // Only the declared length shrinks, to 64 + 18 = 82 bytes, while the tag still calls for the
    // full 104.
    stereo.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    EXPECT_EQ(ValidateWaveFormat(&stereo.DataFormat), STATUS_INVALID_PARAMETER);
}

// Each case starts from a fresh valid format and spoils one header field, so no refusal can be due
// to an earlier change.
TEST(WaveFormatTest, TheHeaderMustSayAudioPcmWithAWaveFormat) {
    auto f = Format({2, 16, 48000});
    // One byte less than the smallest complete format, a 64-byte header and an 18-byte
    // WAVEFORMATEX.
    f.DataFormat.FormatSize = 81;
    EXPECT_EQ(ValidateWaveFormat(&f.DataFormat), STATUS_INVALID_PARAMETER);
    f = Format({2, 16, 48000});
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    EXPECT_EQ(ValidateWaveFormat(&f.DataFormat), STATUS_INVALID_PARAMETER);
    f = Format({2, 16, 48000});
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    EXPECT_EQ(ValidateWaveFormat(&f.DataFormat), STATUS_INVALID_PARAMETER);
    f = Format({2, 16, 48000});
    // The specifier tells which structure follows the header. Without the right one the bytes
    // behind it can't be taken for a WAVEFORMATEX, even though they are one here.
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    EXPECT_EQ(ValidateWaveFormat(&f.DataFormat), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ValidateWaveFormat(nullptr), STATUS_INVALID_PARAMETER);
}

TEST(WaveFormatTest, FormatFlagsAndFrameSizesFollowTheLayout) {
    // The literals pin the values that cross the transport interface: renumbering the flags fails
    // here, while the third check uses the names and would follow along.
    EXPECT_EQ(WaveStreamFormatFlags(24, true), 0x6u);
    EXPECT_EQ(WaveStreamFormatFlags(32, false), 0x8u);
    EXPECT_EQ(WaveStreamFormatFlags(16, true), STREAM_FORMAT_16BIT | STREAM_FORMAT_STEREO);
    // Bits / 8 times channels, with 24-bit samples packed in 3 bytes: 24 / 8 * 2 = 6. 16-bit
    // stereo and 32-bit mono both give 4, so the frame size alone does not tell the layout.
    EXPECT_EQ(WaveBytesPerFrame(16, true), 4u);
    EXPECT_EQ(WaveBytesPerFrame(24, true), 6u);
    EXPECT_EQ(WaveBytesPerFrame(32, false), 4u);
}

TEST(WaveFiltersTest, EachFilterHasAStreamingPinABridgePinAndItsConverter) {
    struct Case {
        const PCFILTER_DESCRIPTOR* filter;
        KSPIN_DATAFLOW streamingFlow;
        const GUID* streamingCategory;
        const GUID* streamingName;
        const GUID* bridgeCategory;
        const GUID* bridgeName;
        const GUID* node;
        // The fields are from node, from pin, to node, to pin, and PCFILTER_NODE stands for the
        // filter itself. In both filters the signal enters the converter at its pin 1 and leaves
        // at its pin 0. For capture that is filter pin 1 to the node and on to filter pin 0; for
        // render it is filter pin 0 to the node and on to filter pin 1.
        PCCONNECTION_DESCRIPTOR first;
        PCCONNECTION_DESCRIPTOR second;
    };
    const Case cases[] = {
        {&CaptureFilterDescriptor,
         KSPIN_DATAFLOW_OUT,
         &PINNAME_CAPTURE,
         &KSAUDFNAME_RECORDING_CONTROL,
         &KSNODETYPE_LINE_CONNECTOR,
         &KSAUDFNAME_LINE_IN,
         &KSNODETYPE_ADC,
         {PCFILTER_NODE, 1, 0, 1},
         {0, 0, PCFILTER_NODE, 0}},
        {&RenderFilterDescriptor,
         KSPIN_DATAFLOW_IN,
         &KSCATEGORY_AUDIO,
         nullptr,
         &KSNODETYPE_SPEAKER,
         &KSAUDFNAME_VOLUME_CONTROL,
         &KSNODETYPE_DAC,
         {PCFILTER_NODE, 0, 0, 1},
         {0, 0, PCFILTER_NODE, 1}},
    };
    for (const Case& c : cases) {
        const PCFILTER_DESCRIPTOR& f = *c.filter;
        EXPECT_EQ(f.Version, 0u);
        EXPECT_EQ(f.AutomationTable, nullptr);
        EXPECT_EQ(f.CategoryCount, 0u);
        // An assertion that ends the test, since pins 0 and 1 are indexed below.
        ASSERT_EQ(f.PinCount, 2u);
        EXPECT_EQ(f.PinSize, sizeof(PCPIN_DESCRIPTOR));
        const PCPIN_DESCRIPTOR& streaming = f.Pins[0];
        // One instance in all: a filter carries a single stream at a time.
        EXPECT_EQ(streaming.MaxGlobalInstanceCount, 1u);
        EXPECT_EQ(streaming.MaxFilterInstanceCount, 1u);
        EXPECT_EQ(streaming.MinFilterInstanceCount, 0u);
        EXPECT_EQ(streaming.KsPinDescriptor.DataFlow, c.streamingFlow);
        EXPECT_EQ(streaming.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_SINK);
        EXPECT_EQ(*streaming.KsPinDescriptor.Category, *c.streamingCategory);
        // The render filter's streaming pin has no name, so the pointer must be checked for null
        // instead of being followed.
        if (c.streamingName) {
            ASSERT_NE(streaming.KsPinDescriptor.Name, nullptr);
            EXPECT_EQ(*streaming.KsPinDescriptor.Name, *c.streamingName);
        } else {
            EXPECT_EQ(streaming.KsPinDescriptor.Name, nullptr);
        }
        ASSERT_EQ(streaming.KsPinDescriptor.DataRangesCount, 1u);
        // Compares addresses: both filters must point to the one shared range, whose limits are
        // therefore checked just once, after the loop.
        EXPECT_EQ(streaming.KsPinDescriptor.DataRanges[0], &PcmStreamRange.DataRange);
        EXPECT_EQ(streaming.KsPinDescriptor.InterfacesCount, 0u);
        EXPECT_EQ(streaming.KsPinDescriptor.MediumsCount, 0u);

        const PCPIN_DESCRIPTOR& bridge = f.Pins[1];
        // With no instance allowed, a client can't open the bridge pin; it only marks where the
        // filter joins the next one.
        EXPECT_EQ(bridge.MaxGlobalInstanceCount, 0u);
        // What flows into the filter at one pin flows out at the other, so the expected direction
        // is the reverse of the streaming pin's.
        EXPECT_EQ(bridge.KsPinDescriptor.DataFlow,
                  c.streamingFlow == KSPIN_DATAFLOW_IN ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
        EXPECT_EQ(bridge.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_NONE);
        EXPECT_EQ(*bridge.KsPinDescriptor.Category, *c.bridgeCategory);
        EXPECT_EQ(*bridge.KsPinDescriptor.Name, *c.bridgeName);
        ASSERT_EQ(bridge.KsPinDescriptor.DataRangesCount, 1u);
        const KSDATARANGE& analog = *bridge.KsPinDescriptor.DataRanges[0];
        // The size of the bare header: an analog range has no audio limits behind it.
        EXPECT_EQ(analog.FormatSize, 64u);
        EXPECT_EQ(analog.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_EQ(analog.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
        EXPECT_EQ(analog.Specifier, KSDATAFORMAT_SPECIFIER_NONE);

        ASSERT_EQ(f.NodeCount, 1u);
        EXPECT_EQ(*f.Nodes[0].Type, *c.node);
        EXPECT_EQ(f.Nodes[0].Name, nullptr);
        EXPECT_EQ(f.Nodes[0].AutomationTable, nullptr);
        ASSERT_EQ(f.ConnectionCount, 2u);
        for (int i = 0; i < 2; ++i) {
            const PCCONNECTION_DESCRIPTOR& got = f.Connections[i];
            const PCCONNECTION_DESCRIPTOR& want = i == 0 ? c.first : c.second;
            EXPECT_EQ(got.FromNode, want.FromNode);
            EXPECT_EQ(got.FromNodePin, want.FromNodePin);
            EXPECT_EQ(got.ToNode, want.ToNode);
            EXPECT_EQ(got.ToNodePin, want.ToNodePin);
        }
    }
    // The 64-byte header and five ULONG limits make 84 bytes, which the header's 8-byte alignment
    // rounds up to 88.
    EXPECT_EQ(PcmStreamRange.DataRange.FormatSize, 88u);
    EXPECT_EQ(PcmStreamRange.MaximumChannels, 2u);
    // Wider than what the format check takes, as 8 bits is refused there. A range can state limits
    // but no gaps, so lying within it is not enough for a format to be accepted.
    EXPECT_EQ(PcmStreamRange.MinimumBitsPerSample, 8u);
    EXPECT_EQ(PcmStreamRange.MaximumBitsPerSample, 32u);
    EXPECT_EQ(PcmStreamRange.MinimumSampleFrequency, 44100u);
    EXPECT_EQ(PcmStreamRange.MaximumSampleFrequency, 48000u);
}

}  // namespace
