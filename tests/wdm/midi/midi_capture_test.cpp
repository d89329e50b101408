// MIDI capture: bytes arriving at the device's MIDI IN jack, or events DX610 reports for a cable,
// reach the filter's input FIFO while a capture stream runs, and the port reads them from there.
#include <gtest/gtest.h>

#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

using Bytes = std::vector<uint8_t>;

class MidiCaptureTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm();
    }

    uint32_t Queued(unsigned cable) { return ProbeMidi(Midi(cable)).queued; }

    Bytes Read(IMiniportMidiStream* stream, ULONG length) {
        Bytes buffer(length);
        ULONG read = 0;
        EXPECT_EQ(stream->Read(buffer.data(), length, &read), STATUS_SUCCESS);
        buffer.resize(read);
        return buffer;
    }
};

TEST_F(MidiCaptureTest, BytesAtTheMidiInJackAreReadFromARunningCaptureStream) {
    IMiniportMidiStream* stream = OpenStream(Midi(0), true);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ProbeMidi(Midi(0)).captureState, KSSTATE_STOP);
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    const Bytes note = {0x90, 0x40, 0x7F, 0xC0, 0x05};
    M().Device().MidiIn(note);
    ASSERT_TRUE(M().RunUntil([&] { return Queued(0) >= note.size(); }, std::chrono::seconds(2)));
    EXPECT_EQ(Read(stream, 100), note);
    EXPECT_EQ(Queued(0), 0u);
    CloseStream(stream);
}

TEST_F(MidiCaptureTest, StoppingOneOfTwoCaptureStreamsStopsTheInputOfBothAndDiscardsIt) {
    IMiniportMidiStream* first = OpenStream(Midi(0), true);
    IMiniportMidiStream* second = OpenStream(Midi(0), true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->SetState(KSSTATE_RUN);
    second->SetState(KSSTATE_RUN);
    EXPECT_EQ(Deliver(MakeMidiEventWord(0x09, 0x90, 0x3C, 0x64)), STATUS_SUCCESS);
    EXPECT_EQ(Queued(0), 3u);
    second->SetState(KSSTATE_STOP);
    EXPECT_EQ(Queued(0), 0u);
    Deliver(MakeMidiEventWord(0x09, 0x90, 0x3C, 0x64));
    EXPECT_EQ(Queued(0), 0u);
    EXPECT_TRUE(Read(first, 10).empty());
    CloseStream(second);
    CloseStream(first);
}

TEST_F(MidiCaptureTest, TheFifoKeepsWhatFitsAndDropsTheRest) {
    IMiniportMidiStream* stream = OpenStream(Midi(2), true);
    ASSERT_NE(stream, nullptr);
    stream->SetState(KSSTATE_RUN);
    for (int i = 0; i < 171; ++i) Deliver(MakeMidiEventWord(0x2B, 0xBF, 0x10, static_cast<UCHAR>(i & 0x7F)));
    EXPECT_EQ(Queued(2), 512u);  // 513 bytes offered
    const Bytes read = Read(stream, 600);
    ASSERT_EQ(read.size(), 512u);
    // The last event's status and first data byte fitted, its second did not.
    EXPECT_EQ(read[510], 0xBF);
    EXPECT_EQ(read[511], 0x10);
    CloseStream(stream);
}

// Left with bytes queued and its capture state RUN after the last capture stream closed, "Midi1" shows
// whether an event reached the port: every notification runs Service, which empties the FIFO.
TEST_F(MidiCaptureTest, EventsForNobodyAreDroppedWithoutNotifyingAndCodeIndexZeroStillNotifies) {
    IMiniportMidiStream* stream = OpenStream(Midi(0), true);
    ASSERT_NE(stream, nullptr);
    stream->SetState(KSSTATE_RUN);
    Deliver(MakeMidiEventWord(0x09, 0x90, 0x3C, 0x64));
    CloseStream(stream);
    ASSERT_EQ(Queued(0), 3u);
    ASSERT_EQ(ProbeMidi(Midi(0)).captureState, KSSTATE_RUN);

    // Cable 1 has no miniport, cables 3 to 15 neither, and "MidiC" runs no capture stream.
    for (unsigned cable = 1; cable < 16; ++cable) {
        SCOPED_TRACE(cable);
        Deliver(MakeMidiEventWord(static_cast<UCHAR>(cable << 4 | 0x9), 0x90, 0x3C, 0x64));
        EXPECT_EQ(Queued(0), 3u);
        EXPECT_EQ(Queued(2), 0u);
    }
    Deliver(MakeMidiEventWord(0x00, 0x90, 0x3C, 0x64));
    EXPECT_EQ(Queued(0), 0u);
}

TEST_F(MidiCaptureTest, AnEventQueuesTheBytesItsCodeIndexCarries) {
    struct Case {
        UCHAR codeIndex;
        uint32_t bytes;
    };
    IMiniportMidiStream* stream = OpenStream(Midi(0), true);
    ASSERT_NE(stream, nullptr);
    stream->SetState(KSSTATE_RUN);
    for (const Case c : {Case{0x0, 0}, Case{0x1, 0}, Case{0x5, 1}, Case{0x2, 2}, Case{0xC, 2}, Case{0x3, 3},
                         Case{0x9, 3}, Case{0xF, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.codeIndex));
        Deliver(MakeMidiEventWord(c.codeIndex, 0xF8, 0x01, 0x02));
        EXPECT_EQ(Read(stream, 10).size(), c.bytes);
    }
    CloseStream(stream);
}

}  // namespace
}  // namespace wdm::test
