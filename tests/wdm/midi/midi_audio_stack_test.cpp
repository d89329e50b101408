// The MIDI and topology filters as a Windows application reaches them: a user process finds the
// filters by their interfaces, opens pins through the audio-stack client, and the bytes travel through
// port-class, the miniports, DX610 and the DX-610 model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/topology/topology_ks.h"

namespace wdm::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr ULONG RENDER_PIN = 0;
constexpr ULONG CAPTURE_PIN = 2;

class MidiAudioStackTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm();
        process_ = std::make_unique<plat::win32::UserProcess>("midi application");
    }
    void TearDown() override {
        process_->End();
        process_.reset();
        WdmTest::TearDown();
    }

    HANDLE OpenFilter(const char* name) {
        const std::string path = plat::ks::FindFilter(KSCATEGORY_AUDIO, name);
        EXPECT_FALSE(path.empty()) << name;
        return plat::ks::OpenFilter(path);
    }
    static DWORD OpenPin(HANDLE filter, ULONG pinId, HANDLE* pin) {
        const KSDATAFORMAT format = plat::ks::MidiFormat();
        return plat::ks::OpenPin(filter, pinId, &format, pin);
    }
    static HANDLE RunningPin(HANDLE filter, ULONG pinId) {
        HANDLE pin = nullptr;
        EXPECT_EQ(OpenPin(filter, pinId, &pin), ERROR_SUCCESS);
        EXPECT_EQ(plat::ks::SetState(pin, KSSTATE_RUN), ERROR_SUCCESS);
        return pin;
    }
    static Bytes Read(HANDLE pin, size_t count) {
        Bytes got;
        uint8_t buffer[64];
        for (int tries = 0; got.size() < count && tries < 20; ++tries) {
            ULONG n = 0;
            plat::ks::ReadMidi(pin, buffer, sizeof(buffer), &n, 50);
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    std::unique_ptr<plat::win32::UserProcess> process_;
};

TEST_F(MidiAudioStackTest, BytesWrittenToMidi1LeaveTheMidiOutJack) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE render = RunningPin(filter, RENDER_PIN);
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
    HANDLE external = RunningPin(midi1, CAPTURE_PIN);
    HANDLE surface = RunningPin(midiC, CAPTURE_PIN);
    const Bytes note = {0x90, 0x40, 0x7F};
    M().Device().MidiIn(note);
    EXPECT_EQ(Read(external, note.size()), note);
    M().Device().SetButton(sim::Button::Play, true);
    const Bytes control = Read(surface, 3);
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
    std::memcpy(&range, answer + 56, sizeof(range));
    EXPECT_EQ(range.SignedMinimum, static_cast<LONG>(0xFFC20000));
    EXPECT_EQ(range.SignedMaximum, 0);
    EXPECT_EQ(range.SteppingDelta, 0x20000u);
    CloseHandle(topology);
}

TEST_F(MidiAudioStackTest, AThirdRenderPinIsRefusedAndOneOpensAfterAClose) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE pins[3] = {};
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
