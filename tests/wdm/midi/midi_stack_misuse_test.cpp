// What a faulty or careless application does to the MIDI filters through the audio-stack client:
// short buffers, wrong pins, formats that are not MIDI, requests on the wrong kind of pin or on a
// stopped or closed one, and the device pulled out while pins stream. Each gets a clean error or
// waits as a stopped pin should; nothing crashes, no verifier finding, no pool left.
#include <gtest/gtest.h>

#include <optional>

#include "platform/portcls/ks_audio.h"
#include "tests/wdm/midi/audio_stack_fixture.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

class MidiStackMisuseTest : public AudioStackTest {};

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
// MIDI) and both filters capture (reads waiting): the application's closes end every request, the
// removal completes and the adapter is gone with all its pool.
TEST_F(MidiStackMisuseTest, ARemovalWhilePinsStreamEndsWithTheHandlesAndLeavesNothing) {
    StreamThenRemove({}, {});
}

}  // namespace
}  // namespace wdm::test
