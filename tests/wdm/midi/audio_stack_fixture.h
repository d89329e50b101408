// A booted machine with DX610Wdm and a user process that reaches the MIDI and topology filters through
// the audio-stack client, as a Windows application does.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {

using Bytes = std::vector<uint8_t>;
constexpr ULONG RENDER_PIN = 0;
constexpr ULONG CAPTURE_PIN = 2;

class AudioStackTest : public WdmTest {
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

    static HANDLE OpenFilter(const char* name) {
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
    // What the pin gives until it has count bytes or ten reads of 50 ms in a row came back empty.
    static Bytes Read(HANDLE pin, size_t count) {
        Bytes got;
        uint8_t buffer[64];
        for (int empty = 0; got.size() < count && empty < 10;) {
            ULONG n = 0;
            plat::ks::ReadMidi(pin, buffer, sizeof(buffer), &n, 50);
            got.insert(got.end(), buffer, buffer + n);
            empty = n ? 0 : empty + 1;
        }
        return got;
    }
    // What the device's MIDI OUT jack sent, once it has sent at least count bytes.
    Bytes MidiOut(size_t count) {
        M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= count; }, std::chrono::seconds(2));
        return M().Device().MidiOutBytes();
    }

    std::unique_ptr<plat::win32::UserProcess> process_;
};

}  // namespace wdm::test
