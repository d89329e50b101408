// The DX-610 pulled out while an application's pins hold requests: a render write queued behind the
// cyclic buffer, a capture read waiting for input and a MIDI read waiting for a note each end at the
// removal with the device's absence, before the application closes anything.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/portcls/client/ks_client.h"
#include "tests/wdm/midi/audio_stack_fixture.h"
#include "wdm-driver/adapter/forward_unknown.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

constexpr plat::ks::WaveShape kStereo16{2, 16, 48000};

class PinRemovalTest : public WdmTest {};

TEST_F(PinRemovalTest, RequestsThePinsHoldEndAtTheSurpriseRemovalNotAtTheirClose) {
    BootWdm(false);
    plat::win32::UserProcess process("application");
    plat::ks::WaveStream render, capture;
    HANDLE midi = nullptr, midiCapture = nullptr;
    {
        auto in = process.Enter();
        ASSERT_EQ(render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
        ASSERT_EQ(capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
        midi = plat::ks::OpenFilter(plat::ks::FindFilter(KSCATEGORY_AUDIO, "Midi1"));
        ASSERT_NE(midi, INVALID_HANDLE_VALUE);
        const KSDATAFORMAT format = plat::ks::MidiFormat();
        ASSERT_EQ(plat::ks::OpenPin(midi, CAPTURE_PIN, &format, &midiCapture), ERROR_SUCCESS);
        ASSERT_EQ(plat::ks::SetState(midiCapture, KSSTATE_RUN), ERROR_SUCCESS);
    }
    // Far more than the buffer holds: the write waits for the device to play its way through.
    std::vector<uint8_t> played(4 * 48000 * kStereo16.FrameBytes(), 0x11);
    std::vector<uint8_t> recorded(4 * 48000 * kStereo16.FrameBytes());
    ULONG got = 0;
    {
        Pending write(process,
                      [&] { return render.Write(played.data(), static_cast<ULONG>(played.size())); });
        Pending read(process, [&] {
            return capture.Read(recorded.data(), static_cast<ULONG>(recorded.size()), &got, 60'000);
        });
        Pending midiRead(process, [&] {
            uint8_t buffer[16];
            ULONG n = 0;
            return plat::ks::ReadMidi(midiCapture, buffer, sizeof(buffer), &n, 60'000);
        });
        EXPECT_FALSE(write.Result(300ms));
        EXPECT_FALSE(read.Done());
        EXPECT_FALSE(midiRead.Done());

        Removal removal(M());
        // Told of the removal, every pin ended what it held; nothing was closed yet.
        for (Pending* request : {&write, &read, &midiRead}) {
            const std::optional<DWORD> result = request->Result(50ms);
            EXPECT_TRUE(result) << "a request waited for its pin's close";
            if (result) {
                EXPECT_EQ(*result, static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
            }
        }
        EXPECT_LT(got, recorded.size());
        {
            auto in = process.Enter();
            EXPECT_EQ(render.Write(played.data(), 64), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
            EXPECT_EQ(plat::ks::ClosePin(midiCapture), ERROR_SUCCESS);
            CloseHandle(midi);
            render.Close();
            capture.Close();
        }
        removal.Wait();
    }
    plat::PnpWaitIdle();
    M().RunFor(100ms);
    EXPECT_EQ(Holder(), nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(AUDIO_POOL_TAG), 0u);
    process.End();
}

}  // namespace
}  // namespace wdm::test
