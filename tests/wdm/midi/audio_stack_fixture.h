// A booted machine with DX610Wdm and a user process that reaches the MIDI and topology filters through
// the audio-stack client, as a Windows application does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {

using Bytes = std::vector<uint8_t>;
constexpr ULONG RENDER_PIN = 0;
constexpr ULONG CAPTURE_PIN = 2;
inline const Bytes NOTE = {0x90, 0x3C, 0x64};

// A request made from a thread of its own in the process, so that the test can act while it waits.
class Pending {
  public:
    Pending(plat::win32::UserProcess& process, std::function<DWORD()> request);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    bool Done() const { return done_; }
    // The request's result once it ended, within the limit of virtual time.
    std::optional<DWORD> Result(plat::VirtualDuration limit = std::chrono::seconds(2));

  private:
    static DWORD WINAPI Main(LPVOID parameter);

    plat::win32::UserProcess& process_;
    std::function<DWORD()> request_;
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> result_{0};
    std::atomic<bool> done_{false};
};

// The DX-610 pulled out. The bus reports the removal from a thread of its own, which waits for the last
// handle's close; the constructor returns once the filters are gone.
class Removal {
  public:
    explicit Removal(sim::Machine& machine);
    ~Removal() { Wait(); }
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;
    // Returns once the removal completed.
    void Wait();

  private:
    KEVENT removed_;
    PETHREAD thread_ = nullptr;
};

class AudioStackTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        StartMachine();
    }
    void TearDown() override {
        EndProcess();
        WdmTest::TearDown();
    }
    // A booted machine and the application's process.
    void StartMachine() {
        BootWdm();
        process_ = std::make_unique<plat::win32::UserProcess>("midi application");
    }
    void EndProcess() {
        if (process_) process_->End();
        process_.reset();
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
    static DWORD Write(HANDLE pin, const Bytes& bytes) {
        return plat::ks::WriteMidi(pin, bytes.data(), static_cast<ULONG>(bytes.size()));
    }
    static DWORD ReadOnce(HANDLE pin, DWORD timeoutMs = 50) {
        uint8_t buffer[16];
        ULONG got = 0;
        return plat::ks::ReadMidi(pin, buffer, sizeof(buffer), &got, timeoutMs);
    }
    // What the pin gives until it has count bytes or ten reads of 50 ms in a row came back empty.
    static Bytes Read(HANDLE pin, size_t count);
    // What the device's MIDI OUT jack sent, once it has sent at least count bytes.
    Bytes MidiOut(size_t count);

    // "Midi1" renders and captures and "MidiC" captures: a note goes out and one comes in; then a long
    // write is held by a device that stopped taking MIDI, both capture pins wait for input, and the
    // DX-610 is pulled out. The application, told of the removal, closes its handles: every request
    // ends, the removal completes, and the adapter is gone with all its pool. armStreaming runs once
    // the pins run, armRemoval just before the removal; with either given, the note's trip is not
    // checked (the failures they arm may lose it).
    void StreamThenRemove(const std::function<void()>& armStreaming, const std::function<void()>& armRemoval);

    std::unique_ptr<plat::win32::UserProcess> process_;
};

}  // namespace wdm::test
