// The MIDI and topology filters as a Windows application reaches them: a user process finds the
// filters by their interfaces, opens pins through the audio-stack client, and the bytes travel through
// port-class, the miniports, DX610 and the DX-610 model.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/portcls/ks_audio.h"
#include "tests/wdm/midi/audio_stack_fixture.h"

namespace wdm::test {
namespace {

// Each test gets a freshly booted machine and process from AudioStackTest, so open pins and MIDI
// OUT bytes do not carry over from one test to the next.
class MidiAudioStackTest : public AudioStackTest {};

TEST_F(MidiAudioStackTest, BytesWrittenToMidi1LeaveTheMidiOutJack) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE render = RunningPin(filter, RENDER_PIN);
    // A note on, a note off and a six-byte SysEx: in USB-MIDI these are four packets of three
    // bytes, the SysEx split as F0 7E 7F and 06 01 F7.
    const Bytes bytes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_EQ(plat::ks::WriteMidi(render, bytes.data(), static_cast<ULONG>(bytes.size())), ERROR_SUCCESS);
    EXPECT_TRUE(M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= bytes.size(); },
                             std::chrono::seconds(2)));
    EXPECT_EQ(M().Device().MidiOutBytes(), bytes);
    plat::ks::ClosePin(render);
    CloseHandle(filter);
}

TEST_F(MidiAudioStackTest, TheMidiInJackAndTheSurfaceReachTheirFiltersCapturePins) {
    auto in = process_->Enter();
    HANDLE midi1 = OpenFilter("Midi1");
    HANDLE midiC = OpenFilter("MidiC");
    // Both pins run before any input is made, because events for a filter without a running
    // capture stream are dropped.
    HANDLE external = RunningPin(midi1, CAPTURE_PIN);
    HANDLE surface = RunningPin(midiC, CAPTURE_PIN);
    const Bytes note = {0x90, 0x40, 0x7F};
    M().Device().MidiIn(note);
    EXPECT_EQ(Read(external, note.size()), note);
    M().Device().SetButton(sim::Button::Play, true);
    const Bytes control = Read(surface, 3);
    // Read may return more than three bytes, so the size check also catches an extra message, and
    // it guards the indexing below.
    ASSERT_EQ(control.size(), 3u);
    EXPECT_EQ(control[0], 0xBF);  // a control change on channel 16
    EXPECT_EQ(control[2], 127);
    plat::ks::ClosePin(surface);
    plat::ks::ClosePin(external);
    CloseHandle(midiC);
    CloseHandle(midi1);
}

TEST_F(MidiAudioStackTest, ATopologyVolumeReadsZeroDecibelsAndDescribesItsRange) {
    auto in = process_->Enter();
    const std::string path = plat::ks::FindFilter(KSCATEGORY_TOPOLOGY, "Topology");
    ASSERT_FALSE(path.empty());
    HANDLE topology = plat::ks::OpenFilter(path);
    const LONG channel = 1;
    // Starts at a value other than the expected 0, so a call that leaves it untouched fails the
    // check.
    LONG level = 99;
    DWORD bytes = 0;
    EXPECT_EQ(
        plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET,
                               1, &channel, sizeof(channel), &level, sizeof(level), &bytes),
        ERROR_SUCCESS);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(bytes, 4u);
    uint8_t answer[72] = {};
    EXPECT_EQ(plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                     KSPROPERTY_TYPE_BASICSUPPORT, 0, &channel, sizeof(channel), answer,
                                     sizeof(answer), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(bytes, 72u);
    KSPROPERTY_STEPPING_LONG range;
    // The answer is a 40-byte KSPROPERTY_DESCRIPTION, a 16-byte KSPROPERTY_MEMBERSHEADER and the
    // 16-byte range: 40 + 16 = 56 is the range's offset, 72 the whole size.
    std::memcpy(&range, answer + 56, sizeof(range));
    // Levels count in 1/65536 dB: 0xFFC20000 is -0x3E0000, or -62 dB, and the step of 0x20000 is 2
    // dB, which gives 31 steps up to 0 dB.
    EXPECT_EQ(range.SignedMinimum, static_cast<LONG>(0xFFC20000));
    EXPECT_EQ(range.SignedMaximum, 0);
    EXPECT_EQ(range.SteppingDelta, 0x20000u);
    CloseHandle(topology);
}

TEST_F(MidiAudioStackTest, AThirdRenderPinIsRefusedAndOneOpensAfterAClose) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE pins[3] = {};
    // The pins are opened but not set to run, so the limit of two applies to open pins.
    ASSERT_EQ(OpenPin(filter, RENDER_PIN, &pins[0]), ERROR_SUCCESS);
    ASSERT_EQ(OpenPin(filter, RENDER_PIN, &pins[1]), ERROR_SUCCESS);
    EXPECT_NE(OpenPin(filter, RENDER_PIN, &pins[2]), ERROR_SUCCESS);
    plat::ks::ClosePin(pins[0]);
    EXPECT_EQ(OpenPin(filter, RENDER_PIN, &pins[2]), ERROR_SUCCESS);
    plat::ks::ClosePin(pins[2]);
    plat::ks::ClosePin(pins[1]);
    CloseHandle(filter);
}

}  // namespace
}  // namespace wdm::test
