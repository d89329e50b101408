/*
 * Puts blocking MIDI requests and the unplugging of the device on threads of their own, so that a
 * test can watch both while virtual time runs. A Pending enters the user process, runs one request
 * there and hands its result over through atomics; a Removal signals a kernel event when the
 * unplug is through. StreamThenRemove combines them: the pins must run before the device is told
 * to hold its output, and the handles must be closed before the wait for the removal.
 */
#include "tests/wdm/midi/audio_stack_fixture.h"

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/win32/thread_api.h"
#include "sim/dx610_descriptors.h"
#include "wdm-driver/adapter/forward_unknown.h"

namespace wdm::test {

using namespace std::chrono_literals;

Pending::Pending(plat::win32::UserProcess& process, std::function<DWORD()> request)
    : process_(process), request_(std::move(request)) {
    auto in = process_.Enter();
    thread_ = CreateThread(nullptr, 0, &Pending::Main, this, 0, nullptr);
}

// Main writes to this object's members, so the request gets up to two seconds of virtual time to
// end first.
Pending::~Pending() {
    plat::RunUntil([&] { return done_.load(); }, 2s);
    if (process_.Ended()) return;
    auto in = process_.Enter();
    CloseHandle(thread_);
}

// An empty optional means the request is still waiting, which differs from a result of 0
// (ERROR_SUCCESS).
std::optional<DWORD> Pending::Result(plat::VirtualDuration limit) {
    if (!plat::RunUntil([&] { return done_.load(); }, limit)) return std::nullopt;
    return result_.load();
}

DWORD WINAPI Pending::Main(LPVOID parameter) {
    auto* self = static_cast<Pending*>(parameter);
    // The result is stored before done_, so whoever sees done_ set reads the final value.
    self->result_ = self->request_();
    self->done_ = true;
    return 0;
}

Removal::Removal(sim::Machine& machine) {
    // A notification event stays signaled, so Wait succeeds even when the thread finished before
    // it was called.
    KeInitializeEvent(&removed_, NotificationEvent, FALSE);
    thread_ = plat::StartThread("remover", nullptr, [this, &machine] {
        machine.Device().Remove();
        machine.Unplug();
        KeSetEvent(&removed_, IO_NO_INCREMENT, FALSE);
    });
    EXPECT_TRUE(machine.RunUntil([] { return plat::ks::FindFilters(KSCATEGORY_AUDIO).empty(); }, 1s));
}

// Has no time limit, so handles that hold up the removal must be closed first. Clearing thread_
// makes the destructor's second call do nothing.
void Removal::Wait() {
    if (!thread_) return;
    EXPECT_EQ(KeWaitForSingleObject(&removed_, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread_);
    thread_ = nullptr;
}

Bytes AudioStackTest::Read(HANDLE pin, size_t count) {
    Bytes got;
    uint8_t buffer[64];
    // A read with data resets the count of empty ones. One read may take up to 64 bytes, so the
    // result can be longer than count.
    for (int empty = 0; got.size() < count && empty < 10;) {
        ULONG n = 0;
        plat::ks::ReadMidi(pin, buffer, sizeof(buffer), &n, 50);
        got.insert(got.end(), buffer, buffer + n);
        empty = n ? 0 : empty + 1;
    }
    return got;
}

Bytes AudioStackTest::MidiOut(size_t count) {
    M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= count; }, 2s);
    return M().Device().MidiOutBytes();
}

void AudioStackTest::StreamThenRemove(const std::function<void()>& armStreaming,
                                      const std::function<void()>& armRemoval) {
    const bool checkNote = !armStreaming && !armRemoval;
    HANDLE midi1 = nullptr, midiC = nullptr, render = nullptr, capture = nullptr, surface = nullptr;
    {
        auto in = process_->Enter();
        midi1 = OpenFilter("Midi1");
        midiC = OpenFilter("MidiC");
        render = RunningPin(midi1, RENDER_PIN);
        capture = RunningPin(midi1, CAPTURE_PIN);
        surface = RunningPin(midiC, CAPTURE_PIN);
        if (armStreaming) armStreaming();
        EXPECT_EQ(Write(render, NOTE), ERROR_SUCCESS);
        M().Device().MidiIn(NOTE);
        const Bytes in1 = Read(capture, NOTE.size());
        if (checkNote) {
            EXPECT_EQ(MidiOut(NOTE.size()), NOTE);
            EXPECT_EQ(in1, NOTE);
        }
    }
    M().Device().Hold(sim::EP_MIDI_OUT);
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    {
        Pending write(*process_, [&] { return Write(render, sysex); });
        // The 60-second timeouts are far beyond the waits used here, so these reads end through
        // the removal or their pin's close, not by timing out.
        Pending read(*process_, [&] { return ReadOnce(capture, 60'000); });
        Pending surfaceRead(*process_, [&] { return ReadOnce(surface, 60'000); });
        EXPECT_FALSE(write.Result(200ms)) << "the device holds the MIDI the write sends";
        EXPECT_FALSE(read.Done());
        if (armRemoval) armRemoval();
        Removal removal(M());
        // The held write ends once the device is gone, before any close; new stream requests fail.
        EXPECT_TRUE(write.Result(50ms)) << "a held write waited for the close";
        {
            auto in = process_->Enter();
            EXPECT_NE(Write(render, NOTE), ERROR_SUCCESS);
            EXPECT_NE(ReadOnce(capture, 20), ERROR_SUCCESS);
            EXPECT_EQ(plat::ks::ClosePin(surface), ERROR_SUCCESS);
            EXPECT_EQ(plat::ks::ClosePin(capture), ERROR_SUCCESS);
            EXPECT_EQ(plat::ks::ClosePin(render), ERROR_SUCCESS);
        }
        for (Pending* request : {&write, &read, &surfaceRead}) {
            const std::optional<DWORD> result = request->Result();
            EXPECT_TRUE(result) << "a request outlived its pin";
            if (result) {
                EXPECT_NE(*result, ERROR_SUCCESS);
            }
        }
        {
            auto in = process_->Enter();
            CloseHandle(midi1);
            CloseHandle(midiC);
        }
        removal.Wait();
    }
    // Failure injection ends first, then queued work gets time to finish, so that the counts below
    // show what is really left.
    plat::PoolClearFailures();
    plat::PnpWaitIdle();
    M().RunFor(100ms);
    EXPECT_EQ(Holder(), nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(AUDIO_POOL_TAG), 0u);
}

}  // namespace wdm::test
