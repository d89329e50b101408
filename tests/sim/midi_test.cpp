// The external MIDI port: bytes at MIDI IN become USB-MIDI event packets read on 0x86; packets written on
// 0x06 leave MIDI OUT as bytes.
#include <string>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class MidiTest : public ModelTest {
  protected:
    void SetUp() override { Enumerate(ALT_MIDI_ONLY); }

    // An empty result covers Nak and errors alike; tests that must tell them apart call the model
    // directly. The buffer is cut to the length moved, so comparisons see no padding.
    std::vector<uint8_t> Read(size_t bufferBytes = 64) {
        std::vector<uint8_t> buffer(bufferBytes);
        const TransferOutcome o = model.BulkOrInterruptIn(EP_MIDI_IN, buffer);
        if (o.kind != Kind::Done) return {};
        buffer.resize(o.length);
        return buffer;
    }
};

struct EncodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> packets;
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiEncodeTest : public MidiTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(MidiEncodeTest, BytesBecomeEventPackets) {
    model.MidiIn(GetParam().bytes);
    EXPECT_EQ(Read(), GetParam().packets);
}

// Packets are four bytes: a code index, then up to three MIDI bytes padded with zeros. Running
// status repeats the status byte, so 3E 50 after a note-on comes out as 09 90 3E 50. SysEx goes in
// threes under code 4 and closes under 5, 6 or 7 for one, two or three last bytes. F8 leaves at
// once, ahead of the note it interrupts, while F1 ends running status and the 06 after its data is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Messages, MidiEncodeTest,
    ::testing::Values(
        EncodeCase{"NoteOn", {0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3C, 0x64}},
        EncodeCase{"RunningStatus",
                   {0x90, 0x3C, 0x64, 0x3E, 0x50},
                   {0x09, 0x90, 0x3C, 0x64, 0x09, 0x90, 0x3E, 0x50}},
        EncodeCase{"ProgramChange", {0xC5, 0x10, 0x11}, {0x0C, 0xC5, 0x10, 0x00, 0x0C, 0xC5, 0x11, 0x00}},
        EncodeCase{"PitchBend", {0xE1, 0x00, 0x40}, {0x0E, 0xE1, 0x00, 0x40}},
        EncodeCase{
            "SysEx", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x09, 0x01, 0xF7}},
        EncodeCase{
            "SysExEndingAlone", {0xF0, 0x01, 0x02, 0xF7}, {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x00, 0x00}},
        EncodeCase{"EmptySysEx", {0xF0, 0xF7}, {0x06, 0xF0, 0xF7, 0x00}},
        EncodeCase{
            "RealTimeInsideAMessage", {0x90, 0xF8, 0x3C, 0x64}, {0x0F, 0xF8, 0, 0, 0x09, 0x90, 0x3C, 0x64}},
        EncodeCase{"SongPosition", {0xF2, 0x01, 0x02}, {0x03, 0xF2, 0x01, 0x02}},
        EncodeCase{"QuarterFrameHasNoRunningStatus", {0xF1, 0x05, 0x06}, {0x02, 0xF1, 0x05, 0x00}},
        EncodeCase{"TuneRequest", {0xF6}, {0x05, 0xF6, 0x00, 0x00}},
        EncodeCase{"DataWithoutStatusIsDropped", {0x3C, 0x40}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiTest, ReadsCarryAtMostWhatTheBufferHolds) {
    // 20 notes make 80 bytes of packets: the first read takes 64, which is 16 packets, and 16
    // bytes stay for the second. The note number n doubles as a sequence number.
    for (uint8_t n = 0; n < 20; ++n) model.MidiIn(std::vector<uint8_t>{0x90, n, 0x40});
    EXPECT_EQ(Read().size(), 64u);
    const std::vector<uint8_t> rest = Read();
    ASSERT_EQ(rest.size(), 16u);
    EXPECT_EQ(rest[2], 16) << "the 17th note comes next";
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Nak) << "nothing waiting";
    EXPECT_EQ(model.State().midiInPackets, 20u);
}

TEST_F(MidiTest, RawPacketsAreReadAsTheyStandAfterWhatWaits) {
    model.MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    // Headers with other cable numbers and code 0 show that nothing here is checked or rewritten.
    const std::vector<MidiPacket> raw = {
        {0x2B, 0xBF, 0x10, 0x7F}, {0x00, 0xFF, 0xFF, 0xFF}, {0xF4, 0x01, 0x02, 0x03}};
    model.MidiInPackets(raw);
    EXPECT_EQ(Read(), (std::vector<uint8_t>{0x09, 0x90, 0x3C, 0x64, 0x2B, 0xBF, 0x10, 0x7F, 0x00, 0xFF, 0xFF,
                                            0xFF, 0xF4, 0x01, 0x02, 0x03}));
    EXPECT_EQ(model.State().midiInPackets, 4u);
    model.PowerLoss();
    // Between PowerLoss() and PowerOn() the packets are lost, not queued for later.
    model.MidiInPackets(raw);
    model.PowerOn();
    Enumerate(ALT_MIDI_ONLY);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Nak) << "nothing arrives without power";
}

TEST_F(MidiTest, MidiWorksWithoutTheFpga) {
    ASSERT_FALSE(model.State().fpga.configured);
    model.MidiIn(std::vector<uint8_t>{0xB0, 0x07, 0x7F});
    EXPECT_EQ(Read(), (std::vector<uint8_t>{0x0B, 0xB0, 0x07, 0x7F}));
}

TEST_F(MidiTest, OutPacketsOfCableZeroLeaveAsBytes) {
    // No Tick() follows, so the frame compared at the end is the one the transfers were made in.
    Tick();
    ASSERT_EQ(Out(EP_MIDI_OUT, {0x09, 0x90, 0x3C, 0x64, 0x0B, 0xB0, 0x07, 0x7F}).kind, Kind::Done);
    Out(EP_MIDI_OUT, {0x1B, 0xB1, 0x55, 0x00});  // cable 1: no jack
    Out(EP_MIDI_OUT, {0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x09, 0x01, 0xF7});
    // The code index sets how many bytes leave: C gives C0 05, F gives FE. The trailing 09 90 is
    // dropped and not joined to the next transfer.
    Out(EP_MIDI_OUT, {0x0C, 0xC0, 0x05, 0x00, 0x0F, 0xFE, 0x00, 0x00, 0x09, 0x90});  // two bytes left over
    Out(EP_MIDI_OUT, {0x00, 0x12, 0x34, 0x56});  // code index 0 carries nothing

    EXPECT_EQ(model.MidiOutBytes(), (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0xB0, 0x07, 0x7F, 0xF0, 0x7E,
                                                          0x7F, 0x09, 0x01, 0xF7, 0xC0, 0x05, 0xFE}));
    const auto transfers = model.MidiOutTransfers();
    ASSERT_EQ(transfers.size(), 5u);
    // The cable 1 transfer is in the log even though none of its bytes left MIDI OUT.
    EXPECT_EQ(transfers[1].bytes, (std::vector<uint8_t>{0x1B, 0xB1, 0x55, 0x00}));
    EXPECT_EQ(transfers[1].frame, frame);
}

TEST_F(MidiTest, PowerLossDropsWhatWaits) {
    model.MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    model.PowerLoss();
    model.PowerOn();
    // The read needs the interface set up again, and its Nak then shows that the queue is empty.
    Enumerate(ALT_MIDI_ONLY);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Nak);
}

}  // namespace
}  // namespace sim::test
