// The bytes of every kind of MIDI message through the whole stack, both ways: written to "Midi1" by a
// user process they leave the device's MIDI OUT jack, and arriving at its MIDI IN jack they are read
// from "Midi1". Both ends carry USB-MIDI packets, so running status comes out written in full and a
// real-time byte goes ahead of the part of the message it interrupts that is not yet in a packet.
// Lamp commands written to "MidiC" light the surface's LEDs and never reach the jack.
#include <gtest/gtest.h>

#include <string>

#include "tests/wdm/midi/audio_stack_fixture.h"
#include "usb-driver/surface/host_surface_midi.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

struct Case {
    std::string name;
    Bytes in;
    Bytes out;  // empty: the same bytes
};

// F0, count data bytes counting up from 1 (7-bit), F7.
Bytes Sysex(size_t count) {
    Bytes bytes{0xF0};
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>((i + 1) & 0x7F));
    bytes.push_back(0xF7);
    return bytes;
}

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"note on and off", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, {}},
        {"running status",
         {0x90, 0x3C, 0x64, 0x3E, 0x64, 0x40, 0x00},
         {0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64, 0x90, 0x40, 0x00}},
        {"one-byte running status", {0xC3, 0x05, 0x06, 0xD1, 0x40}, {0xC3, 0x05, 0xC3, 0x06, 0xD1, 0x40}},
        {"system common", {0xF2, 0x10, 0x20, 0xF1, 0x35, 0xF3, 0x02, 0xF6}, {}},
        {"real-time alone", {0xF8, 0xFA, 0xFC, 0xFE, 0xFF}, {}},
        {"real-time inside a note", {0x90, 0xF8, 0x3C, 0xFA, 0x64}, {0xF8, 0xFA, 0x90, 0x3C, 0x64}},
        {"real-time inside running status",
         {0xB0, 0x07, 0x10, 0x07, 0xF8, 0x20},
         {0xB0, 0x07, 0x10, 0xF8, 0xB0, 0x07, 0x20}},
        {"real-time inside a SysEx",
         {0xF0, 0x01, 0xF8, 0x02, 0x03, 0x04, 0xFE, 0xF7},
         {0xF8, 0xF0, 0x01, 0x02, 0xFE, 0x03, 0x04, 0xF7}},
        {"a SysEx, then a note", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x91, 0x30, 0x40}, {}},
    };
    // Long messages of several packets whose F7 falls at each place of the last packet.
    for (const size_t data : {0, 1, 2, 297, 298, 299}) {
        cases.push_back({"SysEx of " + std::to_string(data + 2) + " bytes", Sysex(data), {}});
    }
    return cases;
}

class MidiStackBytesTest : public AudioStackTest {
  protected:
    static Bytes Expected(const Case& c) { return c.out.empty() ? c.in : c.out; }
};

TEST_F(MidiStackBytesTest, BytesWrittenToMidi1LeaveTheMidiOutJack) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE render = RunningPin(filter, RENDER_PIN);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        M().Device().ClearRecords();
        const size_t before = M().Device().MidiOutBytes().size();
        ASSERT_EQ(plat::ks::WriteMidi(render, c.in.data(), static_cast<ULONG>(c.in.size())), ERROR_SUCCESS);
        const Bytes expected = Expected(c);
        const Bytes all = MidiOut(before + expected.size());
        EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), expected);
    }
    plat::ks::ClosePin(render);
    CloseHandle(filter);
}

// The same bytes written a few at a time: a message goes on at the next write.
TEST_F(MidiStackBytesTest, AMessageSplitOverWritesLeavesTheJackWhole) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE render = RunningPin(filter, RENDER_PIN);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const size_t before = M().Device().MidiOutBytes().size();
        for (size_t at = 0; at < c.in.size(); at += 2) {
            const ULONG n = static_cast<ULONG>(std::min<size_t>(2, c.in.size() - at));
            ASSERT_EQ(plat::ks::WriteMidi(render, c.in.data() + at, n), ERROR_SUCCESS);
        }
        const Bytes expected = Expected(c);
        const Bytes all = MidiOut(before + expected.size());
        EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), expected);
    }
    plat::ks::ClosePin(render);
    CloseHandle(filter);
}

TEST_F(MidiStackBytesTest, BytesAtTheMidiInJackAreReadFromMidi1) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE capture = RunningPin(filter, CAPTURE_PIN);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        M().Device().MidiIn(c.in);
        const Bytes expected = Expected(c);
        EXPECT_EQ(Read(capture, expected.size()), expected);
    }
    plat::ks::ClosePin(capture);
    CloseHandle(filter);
}

// F0, maker, 00, 12, command, a, b, F7.
Bytes Lamp(uint8_t command, uint8_t a, uint8_t b) {
    return {0xF0, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12, command, a, b, 0xF7};
}

TEST_F(MidiStackBytesTest, LampCommandsWrittenToMidiCLightTheSurfacesLeds) {
    struct Lit {
        const char* name;
        Bytes on;
        Bytes off;
        size_t led;
    };
    const std::vector<Lit> lamps = {
        {"select of strip 2", Lamp(LAMP_CMD_SEL, 2, 1), Lamp(LAMP_CMD_SEL, 2, 0), 2},
        {"mute of strip 5", Lamp(LAMP_CMD_MUTE, 5, 1), Lamp(LAMP_CMD_MUTE, 5, 0), 21},
        {"second row of strip 1", Lamp(LAMP_CMD_ROW2, 1, 1), Lamp(LAMP_CMD_ROW2, 1, 0), 9},
        {"play", Lamp(LAMP_CMD_TRANSPORT, 22, 1), Lamp(LAMP_CMD_TRANSPORT, 22, 0), 30},
        {"LED 24", Lamp(LAMP_CMD_LED24, 1, 0), Lamp(LAMP_CMD_LED24, 0, 0), 24},
        {"LED 45", Lamp(LAMP_CMD_LED44, 1, 1), Lamp(LAMP_CMD_LED44, 1, 0), 45},
        {"null, real-time bytes inside",
         {0xF0, SURFACE_SYSEX_MAKER_ID, 0xF8, 0x00, 0x12, LAMP_CMD_NULL, 0xFE, 0x01, 0xF7},
         Lamp(LAMP_CMD_NULL, 0, 0),
         34},
    };
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("MidiC");
    HANDLE render = RunningPin(filter, RENDER_PIN);
    const auto led = [&](size_t n, bool on) {
        return M().RunUntil([&] { return M().Device().State().Led(n) == on; }, 500ms);
    };
    for (const Lit& lamp : lamps) {
        SCOPED_TRACE(lamp.name);
        ASSERT_TRUE(led(lamp.led, false));
        ASSERT_EQ(plat::ks::WriteMidi(render, lamp.on.data(), static_cast<ULONG>(lamp.on.size())),
                  ERROR_SUCCESS);
        EXPECT_TRUE(led(lamp.led, true));
        ASSERT_EQ(plat::ks::WriteMidi(render, lamp.off.data(), static_cast<ULONG>(lamp.off.size())),
                  ERROR_SUCCESS);
        EXPECT_TRUE(led(lamp.led, false));
    }
    M().RunFor(50ms);
    EXPECT_TRUE(M().Device().MidiOutBytes().empty()) << "the surface's port reaches no jack";
    plat::ks::ClosePin(render);
    CloseHandle(filter);
}

}  // namespace
}  // namespace wdm::test
