// MIDI render streams of the two filters, on the miniports that port-class holds: bytes written to a
// stream become USB-MIDI packets with the filter's cable, sent through DX610 to the device; refused
// packets wait and go first at the next write.
#include <gtest/gtest.h>

#include <memory>

#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One send as the hook logged it. The header's high nibble is the cable and its low nibble the
// code index: 0x29 is cable 2 with a three-byte note on. The default comparison lets whole lists
// of sends be checked at once.
struct Sent {
    uint8_t header;
    Bytes midi;
    bool refused;
    bool operator==(const Sent&) const = default;
};

// Calls the miniport streams directly and watches the packets at the adapter's send hook, where a
// test can also have chosen sends refused.
class MidiRenderTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm();
        log_ = std::make_unique<WdmSendLog>();
        // The hook gets a raw pointer, so log_ must stay in place while streams send; tests reset
        // its fields instead of replacing it. A failure here keeps the test body from running.
        ASSERT_EQ(CallWdmEntry<WdmHookSendsFunction>(WDM_HOOK_SENDS_EXPORT, View().adapter, log_.get()),
                  STATUS_SUCCESS);
    }

    // Sends are numbered from 0 by their place in the log, refused ones included: Refuse(0, 2)
    // turns down the first send and its first retry.
    void Refuse(uint32_t from, uint32_t count) {
        log_->refuseFrom = from;
        log_->refuseCount = count;
    }

    // Lists each attempt, so a packet refused once and then taken appears twice.
    std::vector<Sent> Sends() {
        std::vector<Sent> sent;
        for (uint32_t i = 0; i < log_->count.load(); ++i) {
            const WdmSentEvent& e = log_->events[i];
            sent.push_back({e.header, {e.midi[0], e.midi[1], e.midi[2]}, e.refused != 0});
        }
        return sent;
    }

    ULONG Write(IMiniportMidiStream* stream, Bytes bytes) {
        // This start value stands out if the stream leaves the count unset. A refused packet still
        // gives STATUS_SUCCESS, so the status does not tell of it.
        ULONG written = 0xFFFFFFFF;
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), STATUS_SUCCESS);
        return written;
    }

    // What the device's MIDI OUT jack sent, once it has sent at least count bytes.
    Bytes MidiOut(size_t count) {
        M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= count; }, std::chrono::seconds(2));
        return M().Device().MidiOutBytes();
    }

    std::unique_ptr<WdmSendLog> log_;
};

TEST_F(MidiRenderTest, EachFilterSendsWithItsCableAndMidi1ReachesTheMidiOutJack) {
    struct Case {
        unsigned cable;
        uint8_t header;
    };
    for (const Case c : {Case{0, 0x09}, Case{2, 0x29}}) {
        SCOPED_TRACE(c.cable);
        log_->count = 0;
        IMiniportMidiStream* stream = OpenStream(Midi(c.cable), false);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Write(stream, {0x90, 0x3C, 0x64}), 3u);
        EXPECT_EQ(Sends(), (std::vector<Sent>{{c.header, {0x90, 0x3C, 0x64}, false}}));
        CloseStream(stream);
    }
    // Cable 2 goes to the surface logic, not to the jack.
    EXPECT_EQ(MidiOut(3), (Bytes{0x90, 0x3C, 0x64}));
}

TEST_F(MidiRenderTest, ARefusedFirstPacketOfSixBytesIsResentAndTheTakenBytesSkipped) {
    IMiniportMidiStream* stream = OpenStream(Midi(0), false);
    ASSERT_NE(stream, nullptr);
    const Bytes six = {0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64};
    Refuse(0, 1);
    // Six bytes make two packets. The first is refused with bytes still left, so the write reports
    // 0 but keeps the packet pending and notes its three bytes in skipCount.
    EXPECT_EQ(Write(stream, six), 0u);
    EXPECT_EQ(ProbeStream(stream).skipCount, 3u);
    EXPECT_EQ(ProbeStream(stream).pending, 1u);

    // The same six bytes are offered again: the pending packet goes out, three bytes are skipped,
    // the other three make the second packet, and all six count as written.
    EXPECT_EQ(Write(stream, six), 6u);
    EXPECT_EQ(ProbeStream(stream).skipCount, 0u);
    EXPECT_EQ(ProbeStream(stream).pending, 0u);
    EXPECT_EQ(Sends(), (std::vector<Sent>{{0x09, {0x90, 0x3C, 0x64}, true},
                                          {0x09, {0x90, 0x3C, 0x64}, false},
                                          {0x09, {0x90, 0x3E, 0x64}, false}}));
    EXPECT_EQ(MidiOut(6), six);
    CloseStream(stream);
}

TEST_F(MidiRenderTest, ARefusedWholeMessageCountsAsWrittenAndItsPacketGoesFirst) {
    IMiniportMidiStream* stream = OpenStream(Midi(0), false);
    ASSERT_NE(stream, nullptr);
    Refuse(0, 2);
    // No byte is left after the refused packet, so all three count as written and there is nothing
    // to skip later.
    EXPECT_EQ(Write(stream, {0x90, 0x3C, 0x64}), 3u);
    EXPECT_EQ(ProbeStream(stream).pending, 1u);
    // Refused again: nothing of the new bytes is taken, and nothing changes.
    EXPECT_EQ(Write(stream, {0x80, 0x3C, 0x00}), 0u);
    EXPECT_EQ(ProbeStream(stream).pending, 1u);
    EXPECT_EQ(ProbeStream(stream).skipCount, 0u);

    EXPECT_EQ(Write(stream, {0x80, 0x3C, 0x00}), 3u);
    EXPECT_EQ(Sends(), (std::vector<Sent>{{0x09, {0x90, 0x3C, 0x64}, true},
                                          {0x09, {0x90, 0x3C, 0x64}, true},
                                          {0x09, {0x90, 0x3C, 0x64}, false},
                                          {0x08, {0x80, 0x3C, 0x00}, false}}));
    CloseStream(stream);
}

// A tune request ending a system-exclusive message completes two packets: whichever is refused, both
// go out once, in order.
TEST_F(MidiRenderTest, BothPacketsOfATuneRequestEndingASysExAreKeptWhenOneIsRefused) {
    for (const uint32_t refused : {0u, 1u}) {
        SCOPED_TRACE(refused);
        // Refusal positions follow the log, so it must restart at 0 for send 0 or 1 to mean this
        // message's packets.
        log_->count = 0;
        IMiniportMidiStream* stream = OpenStream(Midi(0), false);
        ASSERT_NE(stream, nullptr);
        Refuse(refused, 1);
        EXPECT_EQ(Write(stream, {0xF0, 0x7E, 0xF6}), 3u);
        // A refused first packet holds back the second too, leaving 2 pending; a refused second
        // leaves 1.
        EXPECT_EQ(ProbeStream(stream).pending, 2u - refused);
        // An empty write takes no bytes but still sends what is pending.
        EXPECT_EQ(Write(stream, {}), 0u);
        EXPECT_EQ(ProbeStream(stream).pending, 0u);
        std::vector<Sent> accepted;
        for (const Sent& s : Sends())
            if (!s.refused) accepted.push_back(s);
        ASSERT_EQ(accepted.size(), 2u);
        EXPECT_EQ(accepted[0].header & 0x0F, 0x6);  // SysEx ends with two bytes
        EXPECT_EQ(accepted[0].midi, (Bytes{0xF0, 0x7E, 0x00}));
        EXPECT_EQ(accepted[1], (Sent{0x05, {0xF6, 0x00, 0x00}, false}));
        CloseStream(stream);
    }
}

// The port offers fewer bytes than it was told remained: they were all taken already, and the rest
// of the skip waits for the bytes after them.
TEST_F(MidiRenderTest, ASkipLongerThanTheOfferedBytesIsCarriedToTheNextWrite) {
    IMiniportMidiStream* stream = OpenStream(Midi(0), false);
    ASSERT_NE(stream, nullptr);
    Refuse(0, 1);
    EXPECT_EQ(Write(stream, {0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64}), 0u);
    // Both bytes fall within the skip of 3, so 2 are reported and 1 is left to skip.
    EXPECT_EQ(Write(stream, {0x90, 0x3C}), 2u);
    EXPECT_EQ(ProbeStream(stream).skipCount, 1u);
    // 0x64 uses up the skip; the three bytes after it form the next packet, and 1 + 3 = 4 are
    // reported.
    EXPECT_EQ(Write(stream, {0x64, 0x90, 0x3E, 0x64}), 4u);
    EXPECT_EQ(Sends(), (std::vector<Sent>{{0x09, {0x90, 0x3C, 0x64}, true},
                                          {0x09, {0x90, 0x3C, 0x64}, false},
                                          {0x09, {0x90, 0x3E, 0x64}, false}}));
    CloseStream(stream);
}

TEST_F(MidiRenderTest, AThirdStreamOfADirectionFailsAndOneOpensAfterAClose) {
    for (const bool capture : {false, true}) {
        SCOPED_TRACE(capture);
        IMiniportMidi* miniport = Midi(0);
        IMiniportMidiStream* first = OpenStream(miniport, capture);
        IMiniportMidiStream* second = OpenStream(miniport, capture);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        NTSTATUS status = STATUS_SUCCESS;
        EXPECT_EQ(OpenStream(miniport, capture, &status), nullptr);
        EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
        // The second stream stays open, so one freed place is enough for the third.
        CloseStream(first);
        IMiniportMidiStream* third = OpenStream(miniport, capture, &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        ASSERT_NE(third, nullptr);
        CloseStream(third);
        CloseStream(second);
    }
    // The refused opens must not have been counted, or these would not return to 0.
    EXPECT_EQ(ProbeMidi(Midi(0)).renderStreams, 0);
    EXPECT_EQ(ProbeMidi(Midi(0)).captureStreams, 0);
}

TEST_F(MidiRenderTest, ReadOnRenderAndWriteOnCaptureAreRefused) {
    IMiniportMidiStream* render = OpenStream(Midi(0), false);
    IMiniportMidiStream* capture = OpenStream(Midi(0), true);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    uint8_t buffer[4] = {0x90, 0x3C, 0x64, 0};
    ULONG count = 77;
    EXPECT_EQ(render->Read(buffer, 4, &count), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(capture->Write(buffer, 3, &count), STATUS_INVALID_DEVICE_REQUEST);
    // Still 77: a refused call leaves the caller's count untouched.
    EXPECT_EQ(count, 77u);
    EXPECT_TRUE(Sends().empty());
    CloseStream(capture);
    CloseStream(render);
}

}  // namespace
}  // namespace wdm::test
