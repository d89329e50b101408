// The control device end to end: a user-mode process opens it by its interface class and sends the
// panel's and the diagnostic requests; the table's length, method and access rules; the settings the
// handlers write; and what the model sees of the changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/thread.h"
#include "platform/win32/win_error.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/signal_source.h"
#include "tests/dx610/control_fixture.h"
#include "usb-driver/device/function_device.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// Semitones above A, as the tuner reports notes: A is 0 and B is 2.
constexpr uint32_t kNoteA = 0, kNoteB = 2;
// Bit 7 of a USB endpoint address gives the direction, so 0x88 is an IN endpoint and 0x0A an OUT
// endpoint.
constexpr uint8_t kCaptureEndpoint = 0x88, kPlaybackEndpoint = 0x0A;

class ControlRequestTest : public ControlTest {
  protected:
    // This and the next three helpers read through real requests, so they check the get handlers
    // as well as the state behind them.
    uint32_t GetU32(uint32_t code) { return Client().Get<uint32_t>(code); }
    SurfaceSettings Settings() { return Client().Get<SurfaceSettings>(IOCTL_PANEL_GET_SURFACE_SETTINGS); }
    DeviceStatus Status() { return Client().Get<DeviceStatus>(IOCTL_PANEL_GET_STATUS); }
    TunerReading Reading() { return Client().Get<TunerReading>(IOCTL_PANEL_GET_TUNER_READING); }
    // Direct access to the driver's own device object, for state such as a pending buffer size or
    // a lock that a test has to see or hold itself.
    FunctionDevice& Device() { return *S().device; }
    // A request sent from the kernel with Information set beforehand, to see whether it is touched.
    std::pair<NTSTATUS, ULONG_PTR> SendWithInformation(uint32_t code, ULONG_PTR information);
};

// Success without output: how a set request ends when its row takes or ignores it.
void ExpectDone(const ControlReply& reply) {
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.information, 0u);
}

// Sends the request straight to the device object, without a handle, and returns the final status
// block. A handler that never writes Information gives back the preset value, while one that sets
// it gives back its own.
std::pair<NTSTATUS, ULONG_PTR> ControlRequestTest::SendWithInformation(uint32_t code, ULONG_PTR information) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, Fdo(), nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
    if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
    // Has to be set before the call: once IoCallDriver has the request it may be completed and
    // freed, so it is not touched afterwards.
    irp->IoStatus.Information = information;
    IoCallDriver(Fdo(), irp);
    // The event and the status block are on this stack, so the function must not return before
    // completion. The wait is also right after a synchronous completion, since a notification
    // event stays signalled.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return {iosb.Status, iosb.Information};
}

// The values that the ASIO driver and the control panel compile in.
TEST(ControlCodes, EveryCodeKeepsItsValue) {
    // A code is the device type shifted by 16, the access by 14 and the function by 2, plus the
    // method. 0x222000 is type 0x22, function 0x800, any access, buffered. 0x226014 is function
    // 0x805 with read access: 0x220000 + 0x4000 + 0x2014.
    const std::pair<uint32_t, uint32_t> codes[] = {
        {IOCTL_DIAG_RESET_AUDIO_PIPES, 0x222000},
        {IOCTL_RESERVED_1, 0x222004},
        {IOCTL_RESERVED_2, 0x222008},
        {IOCTL_RESERVED_3, 0x22200C},
        {IOCTL_RESERVED_4, 0x222010},
        {IOCTL_RESERVED_READ, 0x226014},
        {IOCTL_DIAG_READ_SET_LATCH, 0x226018},
        {IOCTL_ASIO_OPEN, 0x22201C},
        {IOCTL_ASIO_START, 0x222020},
        {IOCTL_ASIO_STOP, 0x222024},
        {IOCTL_ASIO_CREATE_BUFFERS, 0x222028},
        {IOCTL_ASIO_DISPOSE_BUFFERS, 0x22202C},
        {IOCTL_ASIO_CLOSE, 0x222030},
        {IOCTL_ASIO_SET_CLOCK_SOURCE, 0x222034},
        {IOCTL_ASIO_GET_STATUS, 0x222038},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 0x22203C},
        {IOCTL_ASIO_SET_INPUT_MONITOR, 0x222040},
        {IOCTL_PANEL_SET_MASTER_FADER_MODE, 0x222080},
        {IOCTL_PANEL_SET_SURFACE_MODE, 0x222084},
        {IOCTL_PANEL_SET_STARTUP_RECALL, 0x222088},
        {IOCTL_PANEL_SET_MONITOR_LEVEL, 0x22208C},
        {IOCTL_PANEL_SET_MONITOR_PAN, 0x222090},
        {IOCTL_PANEL_SET_MONITOR_MUTE, 0x222094},
        {IOCTL_PANEL_SAVE_SNAPSHOT, 0x222098},
        {IOCTL_PANEL_RECALL_SNAPSHOT, 0x22209C},
        {IOCTL_PANEL_GET_SURFACE_SETTINGS, 0x2220A0},
        {IOCTL_PANEL_GET_STATUS, 0x2220A4},
        {IOCTL_PANEL_REGISTER_NOTIFY_EVENT, 0x2220A8},
        {IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, 0x2220AC},
        {IOCTL_PANEL_TUNER_START, 0x2220B0},
        {IOCTL_PANEL_TUNER_STOP, 0x2220B4},
        {IOCTL_PANEL_GET_TUNER_READING, 0x2220B8},
        {IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 0x2220BC},
        {IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, 0x2220C0},
        {IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, 0x2220C4},
        {IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, 0x2220C8},
        {IOCTL_PANEL_SET_TUNING_STANDARD, 0x2220CC},
        {IOCTL_PANEL_GET_TUNING_STANDARD, 0x2220D0},
        {IOCTL_PANEL_SET_INPUT_MODE, 0x2220D4},
        {IOCTL_PANEL_GET_INPUT_MODE, 0x2220D8},
        {IOCTL_PANEL_SET_MIDI_ONLY_MODE, 0x2220DC},
        {IOCTL_PANEL_GET_MIDI_ONLY_MODE, 0x2220E0},
    };
    for (const auto& [code, value] : codes) EXPECT_EQ(code, value) << std::hex << value;
}

struct GetCase {
    const char* name;
    uint32_t code;
    uint32_t length;
};

TEST_F(ControlRequestTest, EveryGetRefusesAnyOutputLengthButItsRecords) {
    BootControl();
    // Each length is the exact size of the record. A shorter or a longer buffer is refused alike,
    // with nothing returned.
    const GetCase cases[] = {
        {"surface settings", IOCTL_PANEL_GET_SURFACE_SETTINGS, 16},
        {"status", IOCTL_PANEL_GET_STATUS, 18},
        {"tuner reading", IOCTL_PANEL_GET_TUNER_READING, 4},
        {"buffer size", IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, 4},
        {"tuner channel", IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, 4},
        {"tuning standard", IOCTL_PANEL_GET_TUNING_STANDARD, 4},
        {"input mode", IOCTL_PANEL_GET_INPUT_MODE, 4},
        {"MIDI-only mode", IOCTL_PANEL_GET_MIDI_ONLY_MODE, 4},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t length : {0u, 1u, c.length - 1, c.length + 1, 20u, 64u}) {
            // None of the present lengths 16, 18 and 4 is among the fixed ones in the list. The
            // check keeps the loop right for a record of, say, 20 bytes.
            if (length == c.length) continue;
            const ControlReply reply = Client().Send(c.code, {}, length);
            EXPECT_EQ(reply.error, ERROR_INVALID_PARAMETER) << length << " bytes";
            EXPECT_EQ(reply.information, 0u) << length << " bytes";
        }
        // The counterpart of the loop: the exact length succeeds, so the refusals came from the
        // length and not from the code.
        const ControlReply reply = Client().Send(c.code, {}, c.length);
        EXPECT_EQ(reply.error, ERROR_SUCCESS);
        EXPECT_EQ(reply.information, c.length);
    }
}

struct SetLengthCase {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> input;  // a value that would change the read-back if it were taken
    DWORD error;
    // A function and not a value, because the state has to be read after the request was sent, not
    // when the table is built.
    std::function<uint32_t()> readBack;
    uint32_t unchanged;
};

// Cuts the value's bytes or extends them with zeros. Padded(1, 2) gives 01 00 and Padded(512, 8)
// gives 00 02 and six zeros, so the value itself survives and only the length is wrong.
std::vector<uint8_t> Padded(uint32_t value, size_t size) {
    std::vector<uint8_t> bytes = BytesOf(value);
    bytes.resize(size);
    return bytes;
}

TEST_F(ControlRequestTest, ASetOfTheWrongLengthIsIgnoredOrRefusedAsItsRowSays) {
    BootControl();
    // Makes a read-back from a get code. The code is captured by value, because the inner function
    // runs long after this call has returned.
    auto u32 = [this](uint32_t code) { return [this, code] { return GetU32(code); }; };
    // Each input differs from the default in the last column, so a handler that took it would be
    // noticed: level 0 against 192, pan 0 against 128. The clock source is read back as the input
    // mode, because both requests set the same thing. The snapshot has no get request, so its
    // registry value is looked up.
    const SetLengthCase cases[] = {
        {"master fader mode, 8 bytes", IOCTL_PANEL_SET_MASTER_FADER_MODE, Padded(1, 8), ERROR_SUCCESS,
         [this] { return Settings().masterFaderMode; }, 0},
        {"surface mode, 2 bytes", IOCTL_PANEL_SET_SURFACE_MODE, Padded(1, 2), ERROR_SUCCESS,
         [this] { return Settings().surfaceProtocol; }, 0},
        {"start-up recall, 4 bytes", IOCTL_PANEL_SET_STARTUP_RECALL, Padded(1, 4), ERROR_SUCCESS,
         [this] { return Settings().recallAtBoot; }, 0},
        {"monitor level, 4 bytes", IOCTL_PANEL_SET_MONITOR_LEVEL, Padded(0, 4), ERROR_INVALID_PARAMETER,
         [this] { return uint32_t{S().pendingLevel[0]}; }, 192},
        {"monitor pan, 12 bytes", IOCTL_PANEL_SET_MONITOR_PAN, Padded(0, 12), ERROR_INVALID_PARAMETER,
         [this] { return uint32_t{S().pendingPan[0]}; }, 128},
        {"monitor mute, 0 bytes",
         IOCTL_PANEL_SET_MONITOR_MUTE,
         {},
         ERROR_INVALID_PARAMETER,
         [this] { return uint32_t{S().pendingMute[0]}; },
         0},
        {"save snapshot, 8 bytes", IOCTL_PANEL_SAVE_SNAPSHOT, Padded(0, 8), ERROR_INVALID_PARAMETER,
         [] { return plat::RegistryGetValue(sim::kDx610ParametersPath, "SnapshotA") ? 1u : 0u; }, 0},
        {"buffer size, 8 bytes", IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, Padded(512, 8), ERROR_SUCCESS,
         u32(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 1024},
        {"tuner channel, 8 bytes", IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, Padded(1, 8), ERROR_INVALID_PARAMETER,
         u32(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL), 0},
        {"tuning standard, 2 bytes", IOCTL_PANEL_SET_TUNING_STANDARD, Padded(445, 2), ERROR_INVALID_PARAMETER,
         u32(IOCTL_PANEL_GET_TUNING_STANDARD), 440},
        {"input mode, 8 bytes", IOCTL_PANEL_SET_INPUT_MODE, Padded(1, 8), ERROR_SUCCESS,
         u32(IOCTL_PANEL_GET_INPUT_MODE), 0},
        {"clock source, 3 bytes", IOCTL_ASIO_SET_CLOCK_SOURCE, Padded(1, 3), ERROR_SUCCESS,
         u32(IOCTL_PANEL_GET_INPUT_MODE), 0},
        {"MIDI-only mode, 8 bytes", IOCTL_PANEL_SET_MIDI_ONLY_MODE, Padded(1, 8), ERROR_SUCCESS,
         u32(IOCTL_PANEL_GET_MIDI_ONLY_MODE), 0},
    };
    for (const SetLengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlReply reply = Client().Send(c.code, c.input);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.information, 0u);
        // For rows that report success this is the only sign that the input was ignored.
        EXPECT_EQ(c.readBack(), c.unchanged);
    }
    // Nothing was written on the way (the buffer size is the settings writer's too).
    for (const char* name : {"TunerInputChannel", "TuningStandard", "DX610 Input Mode", "MidiOnlyMode"})
        EXPECT_FALSE(Setting(name).has_value()) << name;
}

struct MismatchCase {
    const char* name;
    uint32_t code;
};

TEST_F(ControlRequestTest, ACodeMatchesOnlyWithItsMethodAndAccess) {
    BootControl();
    // The method is the low two bits of a code, and buffered is 0, so OR-ing in 3 changes the
    // method alone.
    constexpr uint32_t kMethodNeither = 3;
    // The function numbers sit at the edges of the table: 0x7FF is below the first code, 0x811 and
    // 0x81F are just inside the gap between the ASIO and the panel codes, and 0x839 is past the
    // last. Adding 1 << 16 turns device type 0x22 into 0x23.
    const MismatchCase cases[] = {
        {"0x820 with METHOD_NEITHER", IOCTL_PANEL_SET_MASTER_FADER_MODE | kMethodNeither},
        {"0x820 with read access", ControlCode(0x820, CONTROL_READ_ACCESS)},
        {"0x805 with any access", ControlCode(0x805)},
        {"0x806 with any access", ControlCode(0x806)},
        {"0x811", ControlCode(0x811)},
        {"0x81F", ControlCode(0x81F)},
        {"0x839", ControlCode(0x839)},
        {"0x7FF", ControlCode(0x7FF)},
        {"another device type", IOCTL_PANEL_GET_STATUS + (1u << 16)},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 4 input bytes suit the fader request and the 18 output bytes the status request, so
        // nothing but the altered code can cause the refusal.
        const ControlReply reply = Client().Send(c.code, Padded(1, 4), 18);
        EXPECT_EQ(reply.error, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(reply.information, 0u);
        // An unknown code is completed without writing Information, so the preset 0x5A comes back.
        EXPECT_EQ(SendWithInformation(c.code, 0x5A),
                  (std::pair<NTSTATUS, ULONG_PTR>{STATUS_INVALID_PARAMETER, 0x5A}));
    }
    // The first two cases carried the value 1 under a near copy of this setting's code. It still
    // being 0 shows that neither was matched.
    EXPECT_EQ(Settings().masterFaderMode, 0u);

    // The read-access codes need a handle that may read: the I/O manager refuses the others.
    ControlClient writer(false, GENERIC_WRITE);
    ASSERT_EQ(writer.OpenError(), ERROR_SUCCESS);
    // A 1-byte output is valid for this request, so the denial comes from the handle's access
    // alone.
    EXPECT_EQ(writer.Send(IOCTL_DIAG_READ_SET_LATCH, {}, 1).error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(writer.Send(IOCTL_RESERVED_READ).error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Client().Send(IOCTL_RESERVED_READ).error, ERROR_SUCCESS);
    // The same write-only handle passes with an any-access code, which shows that the handle
    // itself works.
    EXPECT_EQ(writer.Send(IOCTL_RESERVED_1).error, ERROR_SUCCESS);
}

TEST_F(ControlRequestTest, ReservedCodesSucceedAndTheTunerCodesLeaveInformationAlone) {
    BootControl();
    // These rows do nothing but succeed, and unlike the tuner's they write 0 over the preset
    // Information.
    for (uint32_t code :
         {IOCTL_RESERVED_1, IOCTL_RESERVED_2, IOCTL_RESERVED_3, IOCTL_RESERVED_4, IOCTL_RESERVED_READ})
        EXPECT_EQ(SendWithInformation(code, 0x5A), (std::pair<NTSTATUS, ULONG_PTR>{STATUS_SUCCESS, 0}))
            << std::hex << code;
    EXPECT_EQ(SendWithInformation(IOCTL_PANEL_TUNER_START, 0x5A),
              (std::pair<NTSTATUS, ULONG_PTR>{STATUS_SUCCESS, 0x5A}));
    // The request did its work as well: the tuner counts as one active client of the engine until
    // the stop.
    EXPECT_EQ(Engine().activeClients, 1u);
    EXPECT_EQ(SendWithInformation(IOCTL_PANEL_TUNER_STOP, 0x5A),
              (std::pair<NTSTATUS, ULONG_PTR>{STATUS_SUCCESS, 0x5A}));
    EXPECT_EQ(Engine().activeClients, 0u);
}

TEST_F(ControlRequestTest, SurfaceSettingsTakeTheirRangesAndReadBack) {
    BootControl();
    EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SET_MASTER_FADER_MODE, 1).error, ERROR_SUCCESS);
    EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SET_SURFACE_MODE, 1).error, ERROR_SUCCESS);
    // The flag is reduced to 0 or 1, so 7 reads back as 1. The slot keeps its low byte, so 0x103
    // reads back as 3.
    EXPECT_EQ(Client().SendPair(IOCTL_PANEL_SET_STARTUP_RECALL, 7, 0x103).error, ERROR_SUCCESS);
    SurfaceSettings s = Settings();
    EXPECT_EQ(s.masterFaderMode, 1u);
    EXPECT_EQ(s.surfaceProtocol, 1u);
    EXPECT_EQ(s.recallAtBoot, 1u);
    EXPECT_EQ(s.bootSnapshot, 3u);  // the low byte, as received

    // Out of range: success, and nothing changes.
    for (uint32_t code : {IOCTL_PANEL_SET_MASTER_FADER_MODE, IOCTL_PANEL_SET_SURFACE_MODE})
        ExpectDone(Client().SendValue(code, 2));
    // Unlike the two requests above, this pair is in range and does change the settings: the flag
    // goes from 1 to 0 and the slot from 3 to 2.
    EXPECT_EQ(Client().SendPair(IOCTL_PANEL_SET_STARTUP_RECALL, 0, 2).error, ERROR_SUCCESS);
    s = Settings();
    EXPECT_EQ(s.masterFaderMode, 1u);
    EXPECT_EQ(s.surfaceProtocol, 1u);
    EXPECT_EQ(s.recallAtBoot, 0u);
    EXPECT_EQ(s.bootSnapshot, 2u);
}

TEST_F(ControlRequestTest, StatusFollowsAMonitorChangeAtTheNextProcessedReport) {
    BootControl();
    Model().SetFader(sim::Fader::Master, 255);  // a master of 0 would silence every channel
    // Waits until the fader has reached the device. While the gains are still zero, the silence
    // expected further down would prove nothing.
    ASSERT_TRUE(M().RunUntil([&] { return Model().State().gains[1] != sim::GainPair{}; }, 1s));
    const sim::GainPair before = Model().State().gains[1];
    EXPECT_EQ(Status().level[1], 192);

    // Level 0 is silence on the device; channel 5 is no channel and changes nothing.
    ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 5, 0).error, ERROR_SUCCESS);
    // Channel and level both count by their low byte: 0x301 is channel 1 and 0x200 is level 0.
    ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 0x301, 0x200).error, ERROR_SUCCESS);
    EXPECT_EQ(S().pendingLevel[1], 0);
    EXPECT_EQ(Status().level[1], 192);  // pending until a report applies it
    EXPECT_EQ(Device().settingsDirty, 1);

    // The status follows first, and the gain on the device is then awaited separately, because it
    // may arrive later.
    ASSERT_TRUE(M().RunUntil([&] { return Status().level[1] == 0; }, 1s));
    EXPECT_TRUE(M().RunUntil([&] { return Model().State().gains[1] == sim::GainPair{}; }, 1s));
    const DeviceStatus status = Status();
    for (uint32_t c : {0u, 2u, 3u}) EXPECT_EQ(status.level[c], 192) << c;
    // Channel 0 still has the default settings that channel 1 had at the start, so its gains must
    // equal the pair saved from channel 1.
    EXPECT_EQ(Model().State().gains[0], before);

    ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_PAN, 2, 0).error, ERROR_SUCCESS);
    // The mute value counts as a whole: 0x100 has a low byte of 0 and still mutes, unlike a level
    // of 0x200, which is cut to 0.
    ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_MUTE, 3, 0x100).error, ERROR_SUCCESS);
    ASSERT_TRUE(M().RunUntil([&] { return Status().pan[2] == 0 && Status().mute[3] != 0; }, 1s));
    EXPECT_EQ(Status().sampleRate, 44100);
    EXPECT_EQ(Status().reserved, 0);
    EXPECT_TRUE(M().RunUntil([&] { return Model().State().gains[3] == sim::GainPair{}; }, 1s));
}

struct StandardCase {
    uint32_t requested;
    uint32_t stored;
};

TEST_F(ControlRequestTest, TheTuningStandardIsClampedAndWritten) {
    BootControl();
    // The value is compared as signed. 0xFFFFFFFF is -1 and 0x80000000 is the lowest integer, so
    // both end at the lower limit of 430, where an unsigned comparison would give 450.
    const StandardCase cases[] = {{500, 450}, {100, 430}, {0xFFFFFFFF, 430}, {0x80000000, 430},
                                  {430, 430}, {450, 450}, {442, 442}};
    for (const StandardCase& c : cases) {
        SCOPED_TRACE(c.requested);
        ExpectDone(Client().SendValue(IOCTL_PANEL_SET_TUNING_STANDARD, c.requested));
        EXPECT_EQ(GetU32(IOCTL_PANEL_GET_TUNING_STANDARD), c.stored);
        // The request, the driver's own state and the registry must all hold the clamped value,
        // not the one sent.
        EXPECT_EQ(Probe().tuningStandard, c.stored);
        EXPECT_EQ(Setting("TuningStandard"), c.stored);
    }
}

TEST_F(ControlRequestTest, TheTunerRunsReadsAndSwitchesInputThroughRequests) {
    BootControl();
    // A different tone on each channel, so the note in the reading tells which channel the tuner
    // listens to.
    Model().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    Model().SetSignal(sim::Input::Analog, sim::Channel::B, sim::Signal::Sine(1000, 0.3));
    // Before the start there is no reading, so the note found below cannot be left over from
    // earlier.
    EXPECT_EQ(Reading().note, TUNER_NO_NOTE);
    ASSERT_EQ(Client().Send(IOCTL_PANEL_TUNER_START).error, ERROR_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 1u);
    ASSERT_TRUE(M().RunUntil([&] { return Reading().note == kNoteA; }, 3s));
    EXPECT_EQ(Reading().cents, 0);
    // Half of full scale: 0.5 * 32767 is 16383.5, cut to 16383 or 0x3FFF.
    EXPECT_EQ(Reading().level, 0x3FFF);

    // Taken before the channel change, since only a rise in this counter shows the restart.
    const uint32_t runs = Engine().engineRuns;
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, 1).error, ERROR_SUCCESS);
    EXPECT_GT(Engine().engineRuns, runs);  // a client change that restarts the running engine
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL), 1u);
    EXPECT_EQ(Setting("TunerInputChannel"), 1u);
    ASSERT_TRUE(M().RunUntil([&] { return Reading().note == kNoteB; }, 3s));
    // The nearest B is 440 * 2^(14/12), about 987.77 Hz, and 1000 Hz lies some 21.3 cents above
    // it. The check fixes the 22 that the tuner reports for that.
    EXPECT_EQ(Reading().cents, 22);

    ASSERT_EQ(Client().Send(IOCTL_PANEL_TUNER_STOP).error, ERROR_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 0u);
}

// While another client change holds the lock, a channel change waits for it.
TEST_F(ControlRequestTest, ATunerChannelChangeIsAClientChange) {
    BootControl();
    struct Sender {
        ControlClient* client;
        std::atomic<bool> done{false};
        // Starts as an error, so a request that never ran cannot pass for a success.
        DWORD error = ERROR_INVALID_FUNCTION;
    } sender{&Client()};
    // The test's thread owns the mutex from here and must release it itself, as a kernel mutex
    // belongs to the thread that acquired it.
    KeWaitForSingleObject(&Device().clientChangeMutex, Executive, KernelMode, FALSE, nullptr);
    HANDLE thread = nullptr;
    // The request needs a thread of its own, because it blocks in the handler until this thread
    // lets the mutex go.
    ASSERT_EQ(PsCreateSystemThread(
                  &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto* s = static_cast<Sender*>(context);
                      s->error = s->client->SendValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, 1).error;
                      s->done = true;
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  &sender),
              STATUS_SUCCESS);
    M().RunFor(50ms);
    EXPECT_FALSE(sender.done);
    EXPECT_EQ(Device().tunerInputChannel, 0u);
    KeReleaseMutex(&Device().clientChangeMutex, FALSE);
    // The join comes before the result is read: the error field is not atomic, and the thread uses
    // a structure on this stack.
    JoinSystemThread(thread);
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(sender.error, ERROR_SUCCESS);
    EXPECT_EQ(Device().tunerInputChannel, 1u);
}

struct BufferSizeCase {
    uint32_t frames;
    uint32_t size;  // afterwards
    uint32_t blockSize;
};

TEST_F(ControlRequestTest, ABufferSizeTakesEffectAtOnceWhileAsioDoesNotStream) {
    BootControl();
    // The order carries meaning: 300 and 0 follow 2048 and leave it in place, so they show that an
    // invalid size keeps the previous one. 2048 also shows that the block size stops at 1024.
    const BufferSizeCase cases[] = {
        {512, 512, 512}, {2048, 2048, 1024}, {300, 2048, 1024},
        {0, 2048, 1024}, {256, 256, 256},    {1024, 1024, 1024},
    };
    for (const BufferSizeCase& c : cases) {
        SCOPED_TRACE(c.frames);
        ExpectDone(Client().SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, c.frames));
        EXPECT_EQ(GetU32(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), c.size);
        EXPECT_EQ(Probe().asioBufferSize, c.size);
        EXPECT_EQ(Probe().blockSize, c.blockSize);
        EXPECT_EQ(Setting("AsioBufferSize"), c.size);
        // No stream has to be rebuilt, so the ASIO driver is not asked to reset.
        EXPECT_EQ(Device().asioResetRequest, 0);
    }
}

TEST_F(ControlRequestTest, ABufferSizeWaitsWhileAsioStreamsAndTheRegistryKeepsTheOldOne) {
    BootControl();
    // Makes ASIO an active client of the engine. From here on a valid size is held back instead of
    // applied.
    ASSERT_EQ(SetEngineClient(DX610_CLIENT_ASIO, true), STATUS_SUCCESS);
    EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 300).error, ERROR_SUCCESS);
    EXPECT_EQ(Device().asioResetRequest, 0);  // not a size: ignored
    // -1 stands for no pending size.
    EXPECT_EQ(Device().pendingAsioBufferSize, -1);

    EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 512).error, ERROR_SUCCESS);
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 1024u);
    EXPECT_EQ(Probe().blockSize, 1024u);
    // The new size is parked here and a reset is requested, while the get request, the block size
    // and the registry all stay at 1024.
    EXPECT_EQ(Device().pendingAsioBufferSize, 512);
    EXPECT_EQ(Device().asioResetRequest, 1);
    EXPECT_EQ(Setting("AsioBufferSize"), 1024u);
    ASSERT_EQ(SetEngineClient(DX610_CLIENT_ASIO, false), STATUS_SUCCESS);
}

// The decision is made under the ASIO lock, against the stream's start and stop.
TEST_F(ControlRequestTest, TheBufferSizeDecisionWaitsForTheAsioLock) {
    BootControl();
    std::atomic<bool> done{false};
    KIRQL irql;
    // Held by the test so that the handler has to stop at its decision. Until the release this
    // thread runs at raised IRQL and must not block, so the loop below only yields.
    KeAcquireSpinLock(&Device().asioLock, &irql);
    std::thread sender([&] {
        Client().SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 512);
        done = true;
    });
    // Gives the sender real time to reach the lock, with an upper bound, and ends early if it gets
    // through.
    for (int i = 0; i < 200000 && !done; ++i) std::this_thread::yield();
    // Saved now and checked after the release and the join, so that a failure is not reported with
    // the lock still held.
    const bool doneWhileHeld = done;
    // Changed under the lock: the sender decides only after the release and so must see a running
    // stream. It then parks the size. Had it decided earlier, 512 would have been applied at once.
    Device().asioStreaming = 1;  // the stream started meanwhile
    KeReleaseSpinLock(&Device().asioLock, irql);
    sender.join();
    EXPECT_FALSE(doneWhileHeld);
    EXPECT_EQ(Device().pendingAsioBufferSize, 512);
    EXPECT_EQ(Device().asioBufferSize, 1024u);
    // The flag was set by hand and no stream is behind it, so it is taken back before the fixture
    // shuts down.
    Device().asioStreaming = 0;
}

TEST_F(ControlRequestTest, TheInputModeSwitchesTheDeviceThroughTheRampAndIsWritten) {
    BootControl();
    ASSERT_FALSE(Model().State().digitalInput);
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_SET_INPUT_MODE, 1).error, ERROR_SUCCESS);
    // The driver's mode and the registry change with the request, while the device itself follows
    // only later.
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_INPUT_MODE), 1u);
    EXPECT_EQ(Probe().inputMode, 1u);
    EXPECT_EQ(Setting("DX610 Input Mode"), 1u);
    EXPECT_FALSE(Model().State().digitalInput);  // not before the ramp has faded the monitor out
    // Two waits, because the switch has two stages: the ramp first leaves the state it is in, then
    // the device changes its input.
    ASSERT_TRUE(M().RunUntil([&] { return S().rampState != 3; }, 1s));
    ASSERT_TRUE(M().RunUntil([&] { return Model().State().digitalInput; }, 2s));
    EXPECT_TRUE(M().RunUntil([&] { return Status().digitalInput == 1; }, 1s));

    // The ASIO driver's clock source is the same request; the value is kept as received.
    ASSERT_EQ(Client().SendValue(IOCTL_ASIO_SET_CLOCK_SOURCE, 0).error, ERROR_SUCCESS);
    EXPECT_EQ(Setting("DX610 Input Mode"), 0u);
    ASSERT_TRUE(M().RunUntil([&] { return !Model().State().digitalInput; }, 2s));
    // 7 succeeds like a valid value, so only the read-back and the registry show that it was
    // ignored.
    ExpectDone(Client().SendValue(IOCTL_PANEL_SET_INPUT_MODE, 7));
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_INPUT_MODE), 0u) << "a mode the next start would not take is ignored";
    EXPECT_EQ(Setting("DX610 Input Mode"), 0u);
    // Time enough for a switch started by mistake to get through the ramp and show on the device.
    M().RunFor(500ms);
    EXPECT_FALSE(Model().State().digitalInput);
}

// What a request keeps, the next start reads back unchanged: a value the start would read as its
// default is ignored (the request still succeeds), the last one taken is kept, and a restart with the
// same registry has it.
TEST_F(ControlRequestTest, ARequestKeepsOnlyWhatTheNextStartTakes) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep the file apart from those of tests running at the
    // same time.
    const std::string file =
        ::testing::TempDir() + "/dx610_" + std::to_string(getpid()) + "_" + info->name() + ".reg";
    // A file left by an earlier run would bring its settings into the first start.
    std::filesystem::remove(file);
    sim::MachineOptions options;
    options.registryFile = file;
    BootControl({}, options);
    struct Case {
        const char* name;
        uint32_t set, get;
        uint32_t kept;                  // the last value taken
        std::vector<uint32_t> refused;  // ignored
    };
    // The kept values differ from the default 0, so a fall back to the default would show. 0x100
    // is refused as a whole: cut to its low byte it would be a valid 0.
    const Case cases[] = {
        {"input mode", IOCTL_PANEL_SET_INPUT_MODE, IOCTL_PANEL_GET_INPUT_MODE, 1, {2, 7, 0x100}},
        {"clock source", IOCTL_ASIO_SET_CLOCK_SOURCE, IOCTL_PANEL_GET_INPUT_MODE, 1, {2, 0xFFFFFFFF}},
        {"tuner channel",
         IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL,
         IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL,
         3,
         {4, 0x100, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDone(Client().SendValue(c.set, c.kept));
        for (uint32_t value : c.refused) {
            ExpectDone(Client().SendValue(c.set, value));
            EXPECT_EQ(GetU32(c.get), c.kept) << value;
        }
    }
    // The slot's low byte counts, as the start reads it; the recall flag goes with its slot.
    ExpectDone(Client().SendPair(IOCTL_PANEL_SET_STARTUP_RECALL, 1, 0x302));
    // All three have a low byte above 3: 4, 0xFF and again 0xFF. The flag sent with them is 0, so
    // seeing it still at 1 shows that the pair is taken or ignored as one. The slot stays at 2,
    // the low byte of 0x302.
    for (uint32_t slot : {4u, 0xFFu, 0x1FFu}) {
        ExpectDone(Client().SendPair(IOCTL_PANEL_SET_STARTUP_RECALL, 0, slot));
        const SurfaceSettings s = Settings();
        EXPECT_EQ(s.recallAtBoot, 1u) << slot;
        EXPECT_EQ(s.bootSnapshot, 2u) << slot;
    }
    EXPECT_EQ(Setting("DX610 Input Mode"), 1u);
    EXPECT_EQ(Setting("TunerInputChannel"), 3u);
    // The start-up recall is awaited, since it may be written some time after its request, whereas
    // the input mode and the tuner channel are expected in the registry at once.
    ASSERT_TRUE(M().RunUntil([&] { return Setting("InMonBootSnap") == 2u; }, 1s));
    EXPECT_EQ(Setting("RecallInMonSnapshotAtBoot"), 1u);
    // The handle is closed before the machine goes down, and the second start opens a new one.
    CloseClient();
    ShutDown();

    // The same options name the same registry file, which is all that the two starts share.
    BootControl({}, options);
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_INPUT_MODE), 1u);
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL), 3u);
    const SurfaceSettings s = Settings();
    EXPECT_EQ(s.recallAtBoot, 1u);
    EXPECT_EQ(s.bootSnapshot, 2u);
    CloseClient();
    ShutDown();
    std::filesystem::remove(file);
}

TEST_F(ControlRequestTest, TheMidiOnlyModeIsARequestForTheNextConstruction) {
    BootControl();
    EXPECT_EQ(GetU32(IOCTL_PANEL_GET_MIDI_ONLY_MODE), 0u);  // absent
    // A 5 after a 1 is stored as 0, so here an odd value replaces the old one instead of being
    // ignored as with the input mode. The list ends with 1, so that the checks below run with the
    // mode requested.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {5, 0}, {1, 1}, {0, 0}, {1, 1}};
    for (const auto& [value, stored] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SET_MIDI_ONLY_MODE, value).error, ERROR_SUCCESS);
        EXPECT_EQ(GetU32(IOCTL_PANEL_GET_MIDI_ONLY_MODE), stored);
        EXPECT_EQ(Setting("MidiOnlyMode"), stored);
    }
    // The running driver keeps the mode it was built with, although the registry now asks for the
    // other one.
    EXPECT_EQ(Probe().audioMode, 2u);
    ASSERT_EQ(Client().Send(IOCTL_PANEL_TUNER_START).error, ERROR_SUCCESS);
    EXPECT_TRUE(M().RunUntil([&] { return Engine().captureRunning != 0; }, 1s));  // still streams audio
}

TEST_F(ControlRequestTest, TheSetLatchReadsOnceAfterSetWasPressed) {
    BootControl({DiagSwitch(1)});
    Press(sim::Button::Set);
    ASSERT_EQ(Pipe().setLatch, 1u);
    // With no room for the byte the request is refused before the latch is read, so the key press
    // is not lost.
    ControlReply reply = Client().Send(IOCTL_DIAG_READ_SET_LATCH, {}, 0);
    EXPECT_EQ(reply.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Pipe().setLatch, 1u);  // kept
    // A larger buffer is accepted, but only one byte comes back. This read also clears the latch,
    // so the next one returns 0.
    reply = Client().Send(IOCTL_DIAG_READ_SET_LATCH, {}, 4);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.output, std::vector<uint8_t>{1});
    reply = Client().Send(IOCTL_DIAG_READ_SET_LATCH, {}, 1);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.output, std::vector<uint8_t>{0});
}

struct ResetCase {
    const char* name;
    std::vector<RegistrySetting> settings;
    bool reset;
};

TEST_F(ControlRequestTest, TheAudioPipesAreResetOnlyInAudioMode) {
    const ResetCase cases[] = {
        {"audio", {}, true},
        {"MIDI only", {RegistrySetting::Dword("MidiOnlyMode", 1)}, false},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        BootControl(c.settings);
        // Halts both pipes beforehand, since a reset can be seen only by a halt that goes away.
        Model().Stall(kCaptureEndpoint);
        Model().Stall(kPlaybackEndpoint);
        // The 3 input and 5 output bytes fit no record. The request succeeds all the same, in both
        // modes, because this code does not depend on lengths.
        ExpectDone(Client().Send(IOCTL_DIAG_RESET_AUDIO_PIPES, Padded(0, 3), 5));
        EXPECT_EQ(Model().Halted(kCaptureEndpoint), !c.reset);
        EXPECT_EQ(Model().Halted(kPlaybackEndpoint), !c.reset);
        // In MIDI-only mode the request does nothing at all, not even to Information.
        EXPECT_EQ(SendWithInformation(IOCTL_DIAG_RESET_AUDIO_PIPES, 0x5A),
                  (std::pair<NTSTATUS, ULONG_PTR>{STATUS_SUCCESS, c.reset ? 0u : 0x5Au}));
        // Each case boots with its own settings, so the handle and the machine must go before the
        // next round.
        CloseClient();
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
