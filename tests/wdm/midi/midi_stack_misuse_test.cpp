// What a faulty or careless application does to the MIDI filters through the audio-stack client:
// short buffers, wrong pins, formats that are not MIDI, requests on the wrong kind of pin or on a
// stopped or closed one, and the device pulled out while pins stream. Each gets a clean error or
// waits as a stopped pin should; nothing crashes, no verifier finding, no pool left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/win32/thread_api.h"
#include "sim/dx610_descriptors.h"
#include "tests/wdm/midi/audio_stack_fixture.h"
#include "wdm-driver/adapter/forward_unknown.h"
#include "wdm-driver/topology/topology_ks.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

// A request made from a thread of its own in the process, so that the test can act while it waits.
class Pending {
  public:
    Pending(plat::win32::UserProcess& process, std::function<DWORD()> request)
        : process_(process), request_(std::move(request)) {
        auto in = process_.Enter();
        thread_ = CreateThread(nullptr, 0, &Pending::Main, this, 0, nullptr);
    }
    ~Pending() {
        plat::RunUntil([&] { return done_.load(); }, 2s);
        if (process_.Ended()) return;
        auto in = process_.Enter();
        CloseHandle(thread_);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    bool Done() const { return done_; }
    // The request's result once it ended, within the limit of virtual time.
    std::optional<DWORD> Result(plat::VirtualDuration limit = 2s) {
        if (!plat::RunUntil([&] { return done_.load(); }, limit)) return std::nullopt;
        return result_.load();
    }

  private:
    static DWORD WINAPI Main(LPVOID parameter) {
        auto* self = static_cast<Pending*>(parameter);
        self->result_ = self->request_();
        self->done_ = true;
        return 0;
    }

    plat::win32::UserProcess& process_;
    std::function<DWORD()> request_;
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> result_{0};
    std::atomic<bool> done_{false};
};

class MidiStackMisuseTest : public AudioStackTest {
  protected:
    static DWORD Write(HANDLE pin, const Bytes& bytes) {
        return plat::ks::WriteMidi(pin, bytes.data(), static_cast<ULONG>(bytes.size()));
    }
    static DWORD ReadOnce(HANDLE pin, DWORD timeoutMs = 50) {
        uint8_t buffer[16];
        ULONG got = 0;
        return plat::ks::ReadMidi(pin, buffer, sizeof(buffer), &got, timeoutMs);
    }
};

const Bytes NOTE = {0x90, 0x3C, 0x64};

TEST_F(MidiStackMisuseTest, PropertyRequestsWithShortBuffersAreRefused) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE pin = RunningPin(filter, RENDER_PIN);
    const KSPROPERTY ctypes{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    const KSP_PIN dataflow{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET}, RENDER_PIN, 0};
    const KSPROPERTY state{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    const KSPROPERTY setState{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    struct Request {
        const char* name;
        HANDLE object;
        const void* input;
        ULONG inputSize;
        ULONG valueSize;
    };
    const std::vector<Request> requests = {
        {"no property record", filter, &ctypes, 0, 4},
        {"half a property record", filter, &ctypes, sizeof(KSPROPERTY) / 2, 4},
        {"a property record one byte short", filter, &ctypes, sizeof(KSPROPERTY) - 1, 4},
        {"a pin count into three bytes", filter, &ctypes, sizeof(ctypes), 3},
        {"a pin property without its pin id", filter, &dataflow, sizeof(KSPROPERTY), 4},
        {"a data flow into two bytes", filter, &dataflow, sizeof(dataflow), 2},
        {"a pin's state into three bytes", pin, &state, sizeof(state), 3},
        {"a pin's new state in two bytes", pin, &setState, sizeof(setState), 2},
        {"a pin's state without a record", pin, &state, 4, 4},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        uint8_t value[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        DWORD bytes = 0xFFFF;
        EXPECT_NE(plat::ks::Property(r.object, r.input, r.inputSize, value, r.valueSize, &bytes),
                  ERROR_SUCCESS);
        EXPECT_LE(bytes, r.valueSize);
        for (ULONG k = r.valueSize; k < sizeof(value); ++k) EXPECT_EQ(value[k], 0xEE) << "byte " << k;
    }
    KSSTATE now = KSSTATE_STOP;
    EXPECT_EQ(plat::ks::GetState(pin, &now), ERROR_SUCCESS);
    EXPECT_EQ(now, KSSTATE_RUN);
    EXPECT_EQ(Write(pin, NOTE), ERROR_SUCCESS);
    EXPECT_EQ(MidiOut(3), NOTE);
    plat::ks::ClosePin(pin);
    CloseHandle(filter);
}

TEST_F(MidiStackMisuseTest, WrongPinIdsAndFormatsThatAreNotMidiOpenNoPin) {
    struct Format {
        KSDATAFORMAT header;
        uint8_t more[64];
    };
    const KSDATAFORMAT midi = plat::ks::MidiFormat();
    const auto with = [&](auto change) {
        Format f{midi, {}};
        change(f.header);
        return f;
    };
    struct Open {
        const char* name;
        ULONG pinId;
        Format format;
    };
    const std::vector<Open> opens = {
        {"the render bridge pin", 1, with([](KSDATAFORMAT&) {})},
        {"the capture bridge pin", 3, with([](KSDATAFORMAT&) {})},
        {"a pin past the last", 4, with([](KSDATAFORMAT&) {})},
        {"pin 0xFFFFFFFF", 0xFFFFFFFF, with([](KSDATAFORMAT&) {})},
        {"an audio format", RENDER_PIN,
         with([](KSDATAFORMAT& f) { f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO; })},
        {"the bridge's bus format", CAPTURE_PIN,
         with([](KSDATAFORMAT& f) { f.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI_BUS; })},
        {"a format size of 0", RENDER_PIN, with([](KSDATAFORMAT& f) { f.FormatSize = 0; })},
        {"a format size short of the header", RENDER_PIN,
         with([](KSDATAFORMAT& f) { f.FormatSize = sizeof(KSDATAFORMAT) - 8; })},
    };
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    for (const Open& o : opens) {
        SCOPED_TRACE(o.name);
        for (int attempt = 0; attempt < 3; ++attempt) {  // a refused open keeps no instance
            HANDLE pin = nullptr;
            EXPECT_NE(plat::ks::OpenPin(filter, o.pinId, &o.format.header, &pin), ERROR_SUCCESS);
            EXPECT_EQ(pin, INVALID_HANDLE_VALUE);
        }
    }
    uint8_t value[8];
    for (const ULONG pinId : {4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(pinId);
        EXPECT_NE(
            plat::ks::PinProperty(filter, KSPROPERTY_PIN_DATAFLOW, pinId, value, sizeof(value), nullptr),
            ERROR_SUCCESS);
    }
    HANDLE pins[2] = {};
    EXPECT_EQ(OpenPin(filter, RENDER_PIN, &pins[0]), ERROR_SUCCESS);
    EXPECT_EQ(OpenPin(filter, RENDER_PIN, &pins[1]), ERROR_SUCCESS);
    for (HANDLE pin : pins) plat::ks::ClosePin(pin);
    CloseHandle(filter);
}

TEST_F(MidiStackMisuseTest, RequestsOnTheWrongKindOfPinOrAClosedOneFail) {
    auto in = process_->Enter();
    HANDLE filter = OpenFilter("Midi1");
    HANDLE render = RunningPin(filter, RENDER_PIN);
    HANDLE capture = RunningPin(filter, CAPTURE_PIN);
    EXPECT_NE(ReadOnce(render), ERROR_SUCCESS);
    EXPECT_NE(Write(capture, NOTE), ERROR_SUCCESS);
    EXPECT_NE(ReadOnce(filter), ERROR_SUCCESS);
    EXPECT_NE(Write(filter, NOTE), ERROR_SUCCESS);
    plat::ks::ClosePin(render);
    plat::ks::ClosePin(capture);
    EXPECT_EQ(Write(render, NOTE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReadOnce(capture), ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::ks::SetState(render, KSSTATE_RUN), ERROR_INVALID_HANDLE);
    CloseHandle(filter);
    M().RunFor(50ms);
    EXPECT_TRUE(M().Device().MidiOutBytes().empty());
}

// A stopped render pin keeps what is written to it: it goes when the pin runs, and is given back
// unsent when the pin closes first.
TEST_F(MidiStackMisuseTest, AWriteToAStoppedPinWaitsForTheRunAndEndsWithTheClose) {
    HANDLE filter = nullptr;
    HANDLE render = nullptr;
    {
        auto in = process_->Enter();
        filter = OpenFilter("Midi1");
        render = RunningPin(filter, RENDER_PIN);
        ASSERT_EQ(plat::ks::SetState(render, KSSTATE_STOP), ERROR_SUCCESS);
    }
    {
        Pending write(*process_, [&] { return Write(render, NOTE); });
        EXPECT_FALSE(write.Result(100ms));
        EXPECT_TRUE(M().Device().MidiOutBytes().empty());
        {
            auto in = process_->Enter();
            ASSERT_EQ(plat::ks::SetState(render, KSSTATE_RUN), ERROR_SUCCESS);
        }
        EXPECT_EQ(write.Result(), ERROR_SUCCESS);
        EXPECT_EQ(MidiOut(3), NOTE);
    }
    {
        auto in = process_->Enter();
        ASSERT_EQ(plat::ks::SetState(render, KSSTATE_STOP), ERROR_SUCCESS);
    }
    M().Device().ClearRecords();  // the jack's record too
    const Bytes other = {0x80, 0x3C, 0x00};
    {
        Pending write(*process_, [&] { return Write(render, other); });
        EXPECT_FALSE(write.Result(100ms));
        {
            auto in = process_->Enter();
            EXPECT_EQ(CloseHandle(render), TRUE);
        }
        const std::optional<DWORD> result = write.Result();
        ASSERT_TRUE(result);
        EXPECT_NE(*result, ERROR_SUCCESS);
    }
    M().RunFor(50ms);
    EXPECT_TRUE(M().Device().MidiOutBytes().empty()) << "nothing more left the jack";
    auto in = process_->Enter();
    CloseHandle(filter);
}

// The DX-610 pulled out while "Midi1" renders (a long write held by a device that stopped taking
// MIDI) and both filters capture (reads waiting). The filters leave the interface lists at once; the
// application, told of the removal, closes its handles: that ends the held write and the waiting
// reads with an error, the removal completes and the adapter is gone with all its pool.
TEST_F(MidiStackMisuseTest, ARemovalWhilePinsStreamEndsWithTheHandlesAndLeavesNothing) {
    HANDLE midi1 = nullptr, midiC = nullptr, render = nullptr, capture = nullptr, surface = nullptr;
    {
        auto in = process_->Enter();
        midi1 = OpenFilter("Midi1");
        midiC = OpenFilter("MidiC");
        render = RunningPin(midi1, RENDER_PIN);
        capture = RunningPin(midi1, CAPTURE_PIN);
        surface = RunningPin(midiC, CAPTURE_PIN);
    }
    M().Device().Hold(sim::EP_MIDI_OUT);
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    {
        Pending write(*process_, [&] { return Write(render, sysex); });
        Pending read(*process_, [&] { return ReadOnce(capture, 60'000); });
        Pending surfaceRead(*process_, [&] { return ReadOnce(surface, 60'000); });
        EXPECT_FALSE(write.Result(200ms)) << "the device holds the MIDI the write sends";
        EXPECT_FALSE(read.Done());
        // The bus reports the removal from a thread of its own: it waits for the last handle's close.
        KEVENT removed;
        KeInitializeEvent(&removed, NotificationEvent, FALSE);
        PETHREAD remover = plat::StartThread("remover", nullptr, [&] {
            M().Device().Remove();
            M().Unplug();
            KeSetEvent(&removed, IO_NO_INCREMENT, FALSE);
        });
        EXPECT_TRUE(M().RunUntil([] { return plat::ks::FindFilters(KSCATEGORY_AUDIO).empty(); }, 1s));
        {
            auto in = process_->Enter();
            EXPECT_EQ(ReadOnce(capture, 20), ERROR_OPERATION_ABORTED) << "a read with a time-out still ends";
            EXPECT_EQ(plat::ks::ClosePin(surface), ERROR_SUCCESS);
            EXPECT_EQ(plat::ks::ClosePin(capture), ERROR_SUCCESS);
            EXPECT_EQ(plat::ks::ClosePin(render), ERROR_SUCCESS);
        }
        for (Pending* request : {&write, &read, &surfaceRead}) {
            const std::optional<DWORD> result = request->Result();
            ASSERT_TRUE(result) << "a request outlived its pin";
            EXPECT_NE(*result, ERROR_SUCCESS);
        }
        {
            auto in = process_->Enter();
            CloseHandle(midi1);
            CloseHandle(midiC);
        }
        EXPECT_EQ(KeWaitForSingleObject(&removed, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        ObDereferenceObject(remover);
    }
    plat::PnpWaitIdle();
    M().RunFor(100ms);
    EXPECT_EQ(Holder(), nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(AUDIO_POOL_TAG), 0u);
}

}  // namespace
}  // namespace wdm::test
