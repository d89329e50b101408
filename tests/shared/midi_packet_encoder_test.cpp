// The MIDI packet encoder: byte streams to USB-MIDI packets as one table, and a round trip of random
// streams through the encoder and back through CinByteCount.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shared/midi_event_word.h"
#include "shared/midi_packet_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as one word without cable: code index in the header, then MIDI_0 to MIDI_2.
using Packets = std::vector<MidiEventWord>;

// The unused bytes default to 0, which is also what the encoder must leave in them: P(5, 0xF6) is
// the word 0x05F60000.
constexpr MidiEventWord P(uint8_t codeIndex, uint8_t m0, uint8_t m1 = 0, uint8_t m2 = 0) {
    return MakeMidiEventWord(codeIndex, m0, m1, m2);
}

// Feeds the stream one byte at a time and collects what each byte completes, which may be no
// packet, one or two. The encoder is passed by reference so that a test can stop inside a message,
// look at the state and go on from there.
Packets Encode(MidiPacketEncoder& encoder, const Bytes& stream) {
    Packets packets;
    for (uint8_t byte : stream) {
        const MidiPacketList list = EncodeMidiByte(encoder, byte);
        for (UCHAR i = 0; i < list.count; ++i) {
            const MidiPacket& p = list.packets[i];
            packets.push_back(P(p.codeIndex, p.midi[0], p.midi[1], p.midi[2]));
        }
        // A byte that completes nothing may leave a half-built message in the encoder, so its
        // packet is compared only after a byte that returned one.
        if (list.count > 0) {
            const MidiPacket& last = list.packets[list.count - 1];
            EXPECT_EQ(P(encoder.packet.codeIndex, encoder.packet.midi[0], encoder.packet.midi[1],
                        encoder.packet.midi[2]),
                      P(last.codeIndex, last.midi[0], last.midi[1], last.midi[2]))
                << "the encoder keeps the last completed packet";
        }
    }
    return packets;
}

// Starts from a new encoder, with no running status and no message under way.
Packets Encode(const Bytes& stream) {
    MidiPacketEncoder encoder;
    return Encode(encoder, stream);
}

// Takes from each packet as many bytes as its code index announces, so padding never reaches the
// result: P(6, 0x03, 0xF7) gives 03 F7. Running status cannot be recovered here, because the
// packets carry the status byte written out.
Bytes Decode(const Packets& packets) {
    Bytes bytes;
    for (MidiEventWord word : packets) {
        for (unsigned i = 0; i < CinByteCount[MidiEventCodeIndex(word)]; ++i)
            bytes.push_back(MidiEventByte(word, i));
    }
    return bytes;
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
struct EncoderCase {
    const char* name;
    Bytes stream;
    Packets packets;
};

void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderTable : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderTable, GivesThePackets) {
    EXPECT_EQ(Encode(GetParam().stream), GetParam().packets);
}

// A system-exclusive message is cut into groups of three bytes, F0 and F7 included. Full groups
// that go on have code index 4; the last has 5, 6 or 7 for one, two or three bytes. F0 1 2 3 4 5
// F7 thus gives (F0 1 2), (3 4 5) and (F7) with 4, 4 and 5. When another status cuts the message
// short, the waiting bytes go out with 5 or 6 and no F7 is added; at a group's end nothing waits,
// so there is no extra packet. Real-time bytes overtake the message they interrupt.
INSTANTIATE_TEST_SUITE_P(
    Streams, EncoderTable,
    ::testing::Values(
        EncoderCase{"NoteWithRunningStatus",
                    {0x90, 0x3C, 0x64, 0x3E, 0x00},
                    {P(9, 0x90, 0x3C, 0x64), P(9, 0x90, 0x3E, 0x00)}},
        EncoderCase{
            "ProgramChangeRunningStatus", {0xC0, 0x05, 0x06}, {P(0xC, 0xC0, 0x05), P(0xC, 0xC0, 0x06)}},
        EncoderCase{"ChannelPressure", {0xD3, 0x40}, {P(0xD, 0xD3, 0x40)}},
        EncoderCase{"PitchBendAndControlChange",
                    {0xE1, 0x00, 0x40, 0xBF, 0x10, 0x7F},
                    {P(0xE, 0xE1, 0x00, 0x40), P(0xB, 0xBF, 0x10, 0x7F)}},
        EncoderCase{"PolyPressure",
                    {0xA2, 0x3C, 0x10, 0x3D, 0x11},
                    {P(0xA, 0xA2, 0x3C, 0x10), P(0xA, 0xA2, 0x3D, 0x11)}},
        EncoderCase{"DataWithoutStatus", {0x3C, 0x64}, {}},
        EncoderCase{"UnfinishedNoteDropped", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {P(8, 0x80, 0x3C, 0x00)}},
        EncoderCase{"UnfinishedProgramChangeDropped",
                    {0xC0, 0xF8, 0x90, 0x3C, 0x64},
                    {P(0xF, 0xF8), P(9, 0x90, 0x3C, 0x64)}},
        // System common.
        EncoderCase{"TimeCodeThenNoRunningStatus", {0xF1, 0x20, 0x30}, {P(2, 0xF1, 0x20)}},
        EncoderCase{"SongSelect", {0xF3, 0x05}, {P(2, 0xF3, 0x05)}},
        EncoderCase{"SongPosition", {0xF2, 0x10, 0x20}, {P(3, 0xF2, 0x10, 0x20)}},
        EncoderCase{"TuneRequest", {0xF6}, {P(5, 0xF6)}},
        EncoderCase{"UndefinedAndLoneEnd", {0xF4, 0xF5, 0xF7, 0x10}, {}},
        EncoderCase{"SystemCommonEndsRunningStatus",
                    {0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3E, 0x00},
                    {P(9, 0x90, 0x3C, 0x64), P(2, 0xF3, 0x01)}},
        // Real time between any two bytes.
        EncoderCase{"ClockInsideNote",
                    {0x90, 0xF8, 0x3C, 0xFE, 0x64},
                    {P(0xF, 0xF8), P(0xF, 0xFE), P(9, 0x90, 0x3C, 0x64)}},
        EncoderCase{"RealTimeKeepsRunningStatus",
                    {0x90, 0x3C, 0x64, 0xFA, 0x3E, 0x00},
                    {P(9, 0x90, 0x3C, 0x64), P(0xF, 0xFA), P(9, 0x90, 0x3E, 0x00)}},
        EncoderCase{"RealTimeInsideSysex",
                    {0xF0, 0x01, 0xF8, 0x02, 0xFF, 0x03, 0xF7},
                    {P(0xF, 0xF8), P(4, 0xF0, 0x01, 0x02), P(0xF, 0xFF), P(6, 0x03, 0xF7)}},
        EncoderCase{"RealTimeAlone", {0xF9, 0xFC, 0xFD}, {P(0xF, 0xF9), P(0xF, 0xFC), P(0xF, 0xFD)}},
        // System exclusive of every length, closed by F7.
        EncoderCase{"SysexEmpty", {0xF0, 0xF7}, {P(6, 0xF0, 0xF7)}},
        EncoderCase{"SysexOneByte", {0xF0, 0x01, 0xF7}, {P(7, 0xF0, 0x01, 0xF7)}},
        EncoderCase{"SysexTwoBytes", {0xF0, 0x01, 0x02, 0xF7}, {P(4, 0xF0, 0x01, 0x02), P(5, 0xF7)}},
        EncoderCase{
            "SysexThreeBytes", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {P(4, 0xF0, 0x01, 0x02), P(6, 0x03, 0xF7)}},
        EncoderCase{"SysexFourBytes",
                    {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                    {P(4, 0xF0, 0x7E, 0x7F), P(7, 0x09, 0x01, 0xF7)}},
        EncoderCase{
            "SysexFiveBytes", {0xF0, 1, 2, 3, 4, 5, 0xF7}, {P(4, 0xF0, 1, 2), P(4, 3, 4, 5), P(5, 0xF7)}},
        EncoderCase{"SysexThenRunningStatusGone",
                    {0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3E, 0x00},
                    {P(9, 0x90, 0x3C, 0x64), P(6, 0xF0, 0xF7)}},
        // A status byte other than F7 cuts the message short and then starts its own.
        EncoderCase{"SysexInterruptedByNote",
                    {0xF0, 0x01, 0x90, 0x3C, 0x64},
                    {P(6, 0xF0, 0x01), P(9, 0x90, 0x3C, 0x64)}},
        EncoderCase{"SysexInterruptedRightAfterStart", {0xF0, 0xC1, 0x05}, {P(5, 0xF0), P(0xC, 0xC1, 0x05)}},
        EncoderCase{"SysexInterruptedAtGroupEnd",
                    {0xF0, 0x01, 0x02, 0x80, 0x3C, 0x00},
                    {P(4, 0xF0, 0x01, 0x02), P(8, 0x80, 0x3C, 0x00)}},
        EncoderCase{"SysexInterruptedBySysex",
                    {0xF0, 0x01, 0x02, 0x03, 0xF0, 0x04, 0xF7},
                    {P(4, 0xF0, 0x01, 0x02), P(5, 0x03), P(7, 0xF0, 0x04, 0xF7)}},
        EncoderCase{"SysexInterruptedBySystemCommon",
                    {0xF0, 0x01, 0xF2, 0x10, 0x20},
                    {P(6, 0xF0, 0x01), P(3, 0xF2, 0x10, 0x20)}},
        EncoderCase{"SysexInterruptedByUndefined", {0xF0, 0x01, 0xF4, 0x10}, {P(6, 0xF0, 0x01)}},
        EncoderCase{"SysexEndedByTuneRequest", {0xF0, 0x01, 0xF6}, {P(6, 0xF0, 0x01), P(5, 0xF6)}},
        EncoderCase{"SysexAtGroupEndEndedByTuneRequest",
                    {0xF0, 0x01, 0x02, 0xF6},
                    {P(4, 0xF0, 0x01, 0x02), P(5, 0xF6)}}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

TEST(MidiPacketEncoder, TuneRequestEndingSysexCompletesTwoPacketsForOneByte) {
    MidiPacketEncoder encoder;
    // F0 01 is one byte short of a full group, so nothing has been sent yet and both bytes wait in
    // the encoder.
    Encode(encoder, {0xF0, 0x01});
    const MidiPacketList list = EncodeMidiByte(encoder, 0xF6);
    ASSERT_EQ(list.count, 2);
    // The order in the list matters: the waiting F0 01 must go out before the F6 that ended it, or
    // the receiver would see the bytes swapped.
    EXPECT_EQ(list.packets[0].codeIndex, 0x6);
    EXPECT_EQ(list.packets[1].codeIndex, 0x5);
    EXPECT_EQ(encoder.packet.midi[0], 0xF6);
    EXPECT_EQ(encoder.state, ENCODER_IDLE);
}

// The encoder's states are numbered by the data bytes still to come, so this count can be used
// directly as the state after a message, and 0 is the idle state. The rows sit on the edges of the
// ranges: 0x80 to 0xBF and 0xE0 to 0xEF take two bytes, 0xC0 to 0xDF one, and values outside 0x80
// to 0xEF carry no running status.
TEST(MidiPacketEncoder, RunningStatusDataCountIsTheNextState) {
    struct Row {
        uint8_t runningStatus;
        UCHAR count;
    };
    for (const Row row : {Row{0x00, 0}, Row{0x80, 2}, Row{0xBF, 2}, Row{0xC0, 1}, Row{0xDF, 1}, Row{0xE0, 2},
                          Row{0xEF, 2}, Row{0xF0, 0}, Row{0x7F, 0}}) {
        MidiPacketEncoder encoder;
        encoder.runningStatus = row.runningStatus;
        EXPECT_EQ(RunningStatusDataCount(encoder), row.count) << std::hex << int{row.runningStatus};
    }
    EXPECT_EQ(RunningStatusDataCount(MidiPacketEncoder{}), ENCODER_IDLE);
}

TEST(MidiPacketEncoder, CinByteCountTable) {
    const UCHAR expected[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    for (unsigned cin = 0; cin < 16; ++cin) EXPECT_EQ(CinByteCount[cin], expected[cin]) << cin;
    // Code indices 0 and 1 announce no bytes, so Decode drops these packets even though all three
    // of their bytes are filled.
    EXPECT_TRUE(Decode({P(0x0, 0x90, 0x3C, 0x64), P(0x1, 0xF0, 0x01, 0x02)}).empty());
}

// Random valid streams: channel messages (with running status where it applies), system common
// messages, system-exclusive messages of any length closed by F7 or cut short by the next message's
// status, real-time bytes between messages. Decoding the packets gives back every byte written, in
// order, once; running status comes back written out.
struct GeneratedStream {
    Bytes written;
    Bytes expected;
};

// Builds the stream to encode and the bytes that must come back side by side. They differ in one
// case only: a status left out of the written stream under running status is still expected, since
// every packet carries its own.
GeneratedStream Generate(std::mt19937& rng, int messages) {
    GeneratedStream s;
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    auto data = [&] { return static_cast<uint8_t>(pick(0x80)); };
    auto both = [&](uint8_t b) {
        s.written.push_back(b);
        s.expected.push_back(b);
    };
    uint8_t running = 0;
    bool openSysex = false;  // a system-exclusive message that the next status byte may cut short
    for (int m = 0; m < messages; ++m) {
        // With no message open, 0 to 4 give a channel message, 5 and 6 system common, 7 and 9
        // system exclusive, and 8 a real-time byte. With one open, 9 closes it with F7 and 8
        // starts another system-exclusive message.
        const unsigned kind = pick(10);
        if (openSysex && kind == 9) {
            both(0xF7);
            openSysex = false;
            continue;
        }
        // Real-time bytes are kept out of an open message, because the encoder sends them ahead of
        // the bytes still waiting: F0 01 F8 would come back with F8 first and fail the comparison
        // of order.
        if (openSysex)
            openSysex = false;  // the next status byte ends it
        else if (kind == 8) {
            both(static_cast<uint8_t>(0xF8 + pick(8)));
            continue;
        }
        if (kind < 5) {
            // Gives 0x80 to 0xEF, the channel statuses.
            const uint8_t status = static_cast<uint8_t>(0x80 + pick(0x70));
            const unsigned count = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
            // A running value of 0 means none and equals no status, so the status can be left out
            // only straight after a channel message with the same one, real-time bytes aside.
            if (status == running && pick(2) == 0)
                s.expected.push_back(status);  // running status
            else
                both(status);
            running = status;
            for (unsigned i = 0; i < count; ++i) both(data());
        } else if (kind < 7) {
            // F4 and F5 are left out because the encoder gives no packet for them, so they could
            // not come back.
            const uint8_t common[] = {0xF1, 0xF2, 0xF3, 0xF6};
            const uint8_t status = common[pick(4)];
            both(status);
            const unsigned count = status == 0xF2 ? 2 : status == 0xF6 ? 0 : 1;
            for (unsigned i = 0; i < count; ++i) both(data());
            running = 0;
        } else {
            both(0xF0);
            // A third of the messages have at most three data bytes, so that the short endings
            // come up often; the rest have up to 199.
            const unsigned length = pick(3) == 0 ? pick(4) : pick(200);
            for (unsigned i = 0; i < length; ++i) both(data());
            if (pick(3) == 0)
                openSysex = true;
            else
                both(0xF7);
            running = 0;
        }
    }
    // Without a closing byte, up to two bytes could stay waiting in the encoder and be missing
    // from the packets.
    if (openSysex) both(0xF7);
    return s;
}

TEST(MidiPacketEncoder, RandomStreamsComeBackByteForByte) {
    // The fixed seed gives the same streams on every run, so the round number in a failure is
    // enough to find its stream again.
    std::mt19937 rng(610);
    for (int round = 0; round < 2000; ++round) {
        const GeneratedStream s = Generate(rng, 1 + round % 40);
        const Packets packets = Encode(s.written);
        ASSERT_EQ(Decode(packets), s.expected) << "round " << round;
        // Decode skips the unused bytes, so leftovers of an earlier message in them would pass the
        // comparison above unnoticed.
        for (MidiEventWord word : packets) {
            const unsigned used = CinByteCount[MidiEventCodeIndex(word)];
            for (unsigned i = used; i < 3; ++i) ASSERT_EQ(MidiEventByte(word, i), 0) << "unused bytes are 0";
        }
    }
}

TEST(MidiEventWord, FieldsAndWireOrder) {
    // The header fills the top byte, with the cable in its high four bits and the code index in
    // the low four: 0x2B is cable 2, code index 0xB.
    constexpr MidiEventWord word = MakeMidiEventWord(0x2B, 0xBF, 0x10, 0x7F);
    static_assert(word == 0x2BBF107Fu);
    EXPECT_EQ(MidiEventHeader(word), 0x2B);
    EXPECT_EQ(MidiEventCable(word), 2);
    EXPECT_EQ(MidiEventCodeIndex(word), 0xB);
    EXPECT_EQ(MidiEventByte(word, 0), 0xBF);
    EXPECT_EQ(MidiEventByte(word, 1), 0x10);
    EXPECT_EQ(MidiEventByte(word, 2), 0x7F);
}

}  // namespace
