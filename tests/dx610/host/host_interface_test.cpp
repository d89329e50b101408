// The outside client's interface end to end: the published interface and its values, the object and
// its commands, the audio buffers and their limits, MIDI both ways through the port, and a ramp both
// ways while an ASIO host streams, then the removal under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/kernel/io_device.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/thread.h"
#include "shared/transport_interface.h"
#include "tests/dx610/asio_driver_fixture.h"
#include "tests/dx610/host/host_client.h"
#include "usb-driver/audio/host_interface.h"
#include "usb-driver/test/engine_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr ULONG kRingBytes = 32768;

class HostInterfaceTest : public AsioDriverTest {
  protected:
    void Boot(uint32_t frames = 256) {
        BootDriver(frames);
        ASSERT_TRUE(client_.Open());
    }
    void TearDown() override {
        client_.Release();
        AsioDriverTest::TearDown();
    }
    HostClient& Client() { return client_; }
    NTSTATUS Command(ULONG code, ULONG argument = 0, void* record = nullptr) {
        return client_.Command(code, argument, record);
    }

  private:
    HostClient client_;
};

HostMidiEvent Event(uint8_t portByte, uint8_t m0, uint8_t m1 = 0, uint8_t m2 = 0) {
    return {portByte, {m0, m1, m2}, {}};
}

TEST_F(HostInterfaceTest, TheInterfaceIsPublishedWithItsEntryAndTheObjectAnswersItsIdentifiers) {
    Boot();
    const HostRegistryValues values = ReadHostValues(Client().Link());
    ASSERT_TRUE(values.found);
    HostInterfaceInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    ASSERT_EQ(reinterpret_cast<GetInterfaceCallbackFunction>(values.entry)(&info, Client().Port()),
              STATUS_SUCCESS);
    EXPECT_STREQ(info.driverName, "dx830.sys");
    EXPECT_EQ(info.one, 1u);
    EXPECT_EQ(reinterpret_cast<IHostInterface*>(info.hostInterface), Client().Host());

    void* unknown = nullptr;
    ASSERT_EQ(Client().Host()->ForwardQueryInterface(IID_IUnknown, &unknown), STATUS_SUCCESS);
    EXPECT_EQ(unknown, Client().Host());
    EXPECT_EQ(Client().Host()->ForwardRelease(), 2u) << "the driver's reference and the client's";
    void* other = &unknown;
    EXPECT_EQ(Client().Host()->ForwardQueryInterface(TransportInterfaceGuid, &other),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
}

TEST_F(HostInterfaceTest, TheDescriptionCommandsFillTheirRecordsAndLeaveEverythingElseZero) {
    Boot();
    for (ULONG argument : {0u, 1u}) {
        HostDeviceRecord record;
        std::memset(&record, 0xCC, sizeof(record));
        ASSERT_EQ(Command(HOST_CMD_GET_DEVICE_INFO, argument, &record), STATUS_SUCCESS);
        HostDeviceRecord expected{};
        std::strcpy(expected.name, argument ? "DX-610 [Card 2]" : "DX-610");
        expected.outputChannels = 2;
        expected.inputChannels = 2;
        expected.six = 6;
        expected.blockMax = 1024;
        expected.one = 1;
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0) << "argument " << argument;
    }
    HostMidiPortRecord ports;
    std::memset(&ports, 0xCC, sizeof(ports));
    ASSERT_EQ(Command(HOST_CMD_GET_MIDI_PORTS, 0, &ports), STATUS_SUCCESS);
    HostMidiPortRecord expectedPorts{};
    expectedPorts.inputPorts = expectedPorts.outputPorts = 1;
    std::strcpy(expectedPorts.inputName, "DX-610 In");
    std::strcpy(expectedPorts.outputName, "DX-610 Out");
    EXPECT_EQ(std::memcmp(&ports, &expectedPorts, sizeof(ports)), 0);
    uint32_t caps[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(Command(HOST_CMD_GET_CAPS, 0, caps), STATUS_SUCCESS);
    EXPECT_EQ(caps[0], 2u);
    EXPECT_EQ(caps[1], 0u);
    EXPECT_EQ(caps[4], 0x20000u);
    EXPECT_EQ(Client().BlockSize(), 256u);
    EXPECT_EQ(Command(HOST_CMD_NOP), STATUS_SUCCESS);
    EXPECT_EQ(Command(0x1234, 0, caps), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_GET_DEVICE_INFO, 0, nullptr), STATUS_SUCCESS);
}

// Output 0 and input 1: two zeroed buffers of 32,768 bytes at 0x100 and 0x408; the other address
// fields keep what the client left there.
TEST_F(HostInterfaceTest, OpenAudioMakesTheEnabledBuffersOnlyAndASecondOpenIsRefused) {
    Boot();
    HostAudioOpenRecord record;
    std::memset(&record, 0xAB, sizeof(record));
    record.outputEnable[0] = 1;
    record.outputEnable[1] = 0;
    record.inputEnable[0] = 2;  // bit 0 clear
    record.inputEnable[1] = 1;
    record.bufferBytes = 8192;
    record.flags = 0;
    const uint64_t untouched = record.outputBuffer[1];
    ASSERT_EQ(Command(HOST_CMD_OPEN_AUDIO, 0, &record), STATUS_SUCCESS);
    EXPECT_EQ(record.outputBuffer[1], untouched);
    EXPECT_EQ(record.inputBuffer[0], untouched);
    for (uint64_t address : {record.outputBuffer[0], record.inputBuffer[1]}) {
        ASSERT_NE(address, 0u);
        const auto* buffer = reinterpret_cast<const uint8_t*>(address);
        EXPECT_TRUE(std::all_of(buffer, buffer + kRingBytes, [](uint8_t b) { return b == 0; }));
    }
    HostAudioOpenRecord again = record;
    EXPECT_EQ(Command(HOST_CMD_OPEN_AUDIO, 0, &again), STATUS_DEVICE_BUSY);
    EXPECT_EQ(again.outputBuffer[0], record.outputBuffer[0]);
    ASSERT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_OPEN_AUDIO, 0, &again), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
}

// The ring must be a power of two that holds a block (256 frames of 4 or 2 bytes) and fits its buffer.
TEST_F(HostInterfaceTest, ABufferSizeThatIsNoPowerOfTwoOrHoldsNoBlockOrDoesNotFitIsRefused) {
    Boot();
    struct Case {
        ULONG bytes;
        ULONG flags;
        NTSTATUS status;
    } const cases[] = {
        {0, 0, STATUS_INVALID_PARAMETER},
        {3000, 0, STATUS_INVALID_PARAMETER},
        {512, 0, STATUS_INVALID_PARAMETER},
        {512, HOST_AUDIO_16BIT, STATUS_SUCCESS},
        {256, HOST_AUDIO_16BIT, STATUS_INVALID_PARAMETER},
        {1024, 0, STATUS_SUCCESS},
        {32768, 0, STATUS_SUCCESS},
        {65536, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        HostAudioOpenRecord record{};
        record.outputEnable[0] = record.inputEnable[0] = 1;
        record.bufferBytes = c.bytes;
        record.flags = c.flags;
        EXPECT_EQ(Command(HOST_CMD_OPEN_AUDIO, 0, &record), c.status) << c.bytes << " flags " << c.flags;
        EXPECT_EQ(record.outputBuffer[0] != 0, c.status == STATUS_SUCCESS) << c.bytes;
        ASSERT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
    }
}

TEST_F(HostInterfaceTest, AStartBeforeTheCallbacksAreSetIsRefusedAndTheFlagsSelectAudioAndMidiInput) {
    Boot();
    ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_START), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Engine().activeClients, 0u);
    ASSERT_EQ(Client().Host()->SetHostNotify(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_START), STATUS_INVALID_DEVICE_STATE) << "no block callback";

    ASSERT_EQ(Client().OpenMidi(), STATUS_SUCCESS);
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    uint32_t midiOnly = HOST_RUN_MIDI_INPUT;
    ASSERT_EQ(Command(HOST_CMD_START, 0, &midiOnly), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 0u) << "flags 2 only turn MIDI input on";
    Model().MidiIn(noteOn);
    M().RunFor(50ms);
    EXPECT_EQ(Client().TakeMidi().size(), 1u);

    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    ASSERT_EQ(Command(HOST_CMD_START), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 1u);
    EXPECT_EQ(Client().SetNotify(), STATUS_DEVICE_BUSY) << "not while its audio runs";
    Model().MidiIn(noteOn);
    M().RunFor(200ms);
    EXPECT_EQ(Client().TakeMidi().size(), 1u) << "a start without a record leaves MIDI input on";
    EXPECT_GT(Client().Blocks(), 0u);
    ASSERT_EQ(Command(HOST_CMD_STOP, 0, &midiOnly), STATUS_SUCCESS);
    Model().MidiIn(noteOn);
    M().RunFor(50ms);
    EXPECT_TRUE(Client().TakeMidi().empty());
    EXPECT_EQ(Engine().activeClients, 1u);
    ASSERT_EQ(Command(HOST_CMD_STOP), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 0u);
    EXPECT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
}

TEST_F(HostInterfaceTest, CommandsAbovePassiveLevelOrOnASleepingDeviceAreRefusedAndNotRun) {
    Boot();
    HostDeviceRecord record{};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS raised = Command(HOST_CMD_GET_DEVICE_INFO, 0, &record);
    KeLowerIrql(old);
    EXPECT_EQ(raised, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(record.name[0], 0);
    ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(Command(HOST_CMD_GET_DEVICE_INFO, 0, &record), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(record.name[0], 0);
    M().Wake();
    ASSERT_TRUE(
        M().RunUntil([&] { return Command(HOST_CMD_GET_DEVICE_INFO, 0, &record) == STATUS_SUCCESS; }, 5s));
    EXPECT_STREQ(record.name, "DX-610");
}

// Disabled ports, a low nibble of 2 and 0xF5 are counted as the client's; only the disabled port's
// events are not. A SysEx start, then its end: code index 4, then 6.
TEST_F(HostInterfaceTest, SendHostMidiCountsAndCodesEventsByTheirPortAndStatus) {
    Boot();
    ASSERT_EQ(Client().OpenMidi(0, 0b101), STATUS_SUCCESS);
    const std::vector<HostMidiEvent> events = {
        Event(0x10, 0x90, 0x40, 0x7F),  // port 1: disabled
        Event(0x02, 0x90, 0x40, 0x7F),  // low nibble 2: counted, not sent
        Event(0x00, 0xF5),              // no code index: counted, not sent
        Event(0x00, 0xF0, 0x01, 0x02),  // SysEx start: 4
        Event(0x00, 0x03, 0xF7, 0x00),  // its end: 6
        Event(0x21, 0x80, 0x40, 0x00),  // port 2: to the control-surface logic, not the MIDI output
    };
    EXPECT_EQ(Client().Send(events), 5u);
    M().RunFor(50ms);
    std::vector<uint8_t> packets;
    for (const sim::MidiOutTransfer& t : Model().MidiOutTransfers())
        packets.insert(packets.end(), t.bytes.begin(), t.bytes.end());
    EXPECT_EQ(packets, (std::vector<uint8_t>{0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0x00}));
}

// The MIDI output's transfers are all in flight: the events beyond them are neither sent nor counted.
TEST_F(HostInterfaceTest, AnEventThatCouldNotBeSentIsNotCounted) {
    Boot();
    ASSERT_EQ(Client().OpenMidi(0, 1), STATUS_SUCCESS);
    std::vector<HostMidiEvent> events(80, Event(0x00, 0x90, 0x40, 0x7F));
    const ULONG sent = Client().Send(events);
    EXPECT_EQ(sent, 64u);
    M().RunFor(100ms);
    size_t bytes = 0;
    for (const sim::MidiOutTransfer& t : Model().MidiOutTransfers()) bytes += t.bytes.size();
    EXPECT_EQ(bytes, 4u * sent);
}

TEST_F(HostInterfaceTest, IncomingMidiReachesTheClientThroughItsEncodersFromEnabledPortsOnly) {
    Boot();
    ASSERT_EQ(Client().OpenMidi(0b0101, 0), STATUS_SUCCESS);
    uint32_t midi = HOST_RUN_MIDI_INPUT;
    ASSERT_EQ(Command(HOST_CMD_START, 0, &midi), STATUS_SUCCESS);
    Model().MidiInPackets(std::vector<sim::MidiPacket>{
        {0x99, 0x90, 0x40, 0x7F},  // cable 9: dropped
        {0x19, 0x90, 0x41, 0x7F},  // cable 1: not enabled
        {0x09, 0x90, 0x42, 0x7F},
        {0x04, 0xF0, 0x01, 0x02},
        {0x06, 0x03, 0xF7, 0x00},
    });
    M().RunFor(50ms);
    const std::vector<HostMidiEvent> heard = Client().TakeMidi();
    ASSERT_EQ(heard.size(), 3u);
    const auto is = [](const HostMidiEvent& e, uint8_t p, uint8_t a, uint8_t b, uint8_t c) {
        const HostMidiEvent expected = Event(p, a, b, c);
        return std::memcmp(&e, &expected, sizeof(e)) == 0;
    };
    EXPECT_TRUE(is(heard[0], 0x00, 0x90, 0x42, 0x7F));
    EXPECT_TRUE(is(heard[1], 0x00, 0xF0, 0x01, 0x02));
    EXPECT_TRUE(is(heard[2], 0x00, 0x03, 0xF7, 0x00));

    Model().SetButton(sim::Button::Play, true);
    M().RunFor(100ms);
    const std::vector<HostMidiEvent> surface = Client().TakeMidi();
    ASSERT_FALSE(surface.empty());
    EXPECT_EQ(surface.front().portByte, 0x20);
    EXPECT_EQ(surface.front().midi[0], 0xBF);
}

// The line output cabled back to the inputs while an ASIO host streams silence: the client's ramp
// comes back into its input rings frame after frame.
TEST_F(HostInterfaceTest, ARampStreamsBothWaysSampleExactBesideAnAsioHostAndTheRemovalLeavesNothing) {
    Boot();
    Model().SetLoopback(true);
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    ASSERT_EQ(Client().OpenMidi(), STATUS_SUCCESS);
    ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
    uint32_t both = HOST_RUN_AUDIO | HOST_RUN_MIDI_INPUT;
    ASSERT_EQ(Command(HOST_CMD_START, 0, &both), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 2u);
    M().RunFor(3s);
    const std::vector<std::pair<int32_t, int32_t>> captured = Client().TakeCaptured();
    ASSERT_GT(captured.size(), 2u * 44100);
    const uint32_t slots = kRingBytes / 4;
    size_t checked = 0;
    for (size_t k = 44100; k + 1 < captured.size(); ++k, ++checked) {
        const auto [a, b] = captured[k];
        ASSERT_GT(a, 0) << "frame " << k;
        ASSERT_EQ(b, -a) << "frame " << k;
        ASSERT_EQ(captured[k + 1].first, static_cast<int32_t>(static_cast<uint32_t>(a) % slots + 1))
            << "frame " << k;
    }
    EXPECT_GT(checked, 44100u);

    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    Model().MidiIn(noteOn);
    EXPECT_EQ(Client().Send({Event(0x00, 0x80, 0x40, 0x00)}), 1u);
    M().RunFor(50ms);
    EXPECT_EQ(Client().TakeMidi().size(), 1u);
    EXPECT_EQ(Model().MidiOutBytes(), (std::vector<uint8_t>{0x80, 0x40, 0x00}));

    // Pulled out while both stream: the client's commands are refused at once and it lets go; the
    // device goes when the ASIO host has let go too.
    Unplug();
    M().RunFor(100ms);
    HostDeviceRecord record{};
    EXPECT_EQ(Command(HOST_CMD_GET_DEVICE_INFO, 0, &record), STATUS_DEVICE_NOT_READY);
    Client().Release();
    host->Stop();
    host.reset();
    M().RunFor(100ms);
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_EQ(FindHostInterface(), u"");
}

// A client whose position lands inside a sample has its output read from that sample's start: the
// loopback still hears the ramp, and no read runs past the ring's end.
TEST_F(HostInterfaceTest, APositionInsideASampleIsReadFromThatSamplesStart) {
    Boot();
    Model().SetLoopback(true);
    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
    Client().SkewReplies(1);
    uint32_t audio = HOST_RUN_AUDIO;
    ASSERT_EQ(Command(HOST_CMD_START, 0, &audio), STATUS_SUCCESS);
    M().RunFor(3s);
    const std::vector<std::pair<int32_t, int32_t>> captured = Client().TakeCaptured();
    ASSERT_GT(captured.size(), 88200u + 2 * kRingBytes / 4);
    const uint32_t slots = kRingBytes / 4;
    for (size_t k = 88200; k + 1 < captured.size(); ++k) {
        const auto [a, b] = captured[k];
        ASSERT_GT(a, 0) << "frame " << k;
        ASSERT_EQ(b, -a) << "frame " << k;
        ASSERT_EQ(captured[k + 1].first, static_cast<int32_t>(static_cast<uint32_t>(a) % slots + 1))
            << "frame " << k;
    }
    EXPECT_EQ(Command(HOST_CMD_STOP), STATUS_SUCCESS);
}

// The ASIO host keeps the engine running: the close waits for the playback path to leave the
// buffers before it frees them, and the ASIO stream goes on.
TEST_F(HostInterfaceTest, ACloseWhileTheAudioRunsStopsItAndFreesTheBuffersUnderARunningEngine) {
    Boot();
    Model().SetLoopback(true);
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
        ASSERT_EQ(Command(HOST_CMD_START), STATUS_SUCCESS);
        M().RunFor(300ms);
        const uint32_t blocks = Client().Blocks();
        EXPECT_GT(blocks, 0u);
        ASSERT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
        EXPECT_EQ(Engine().activeClients, 1u) << "the ASIO host streams on";
        M().RunFor(100ms);
        EXPECT_EQ(Client().Blocks(), blocks) << "no block after the close";
    }
    ASSERT_EQ(host->Stop(), ASE_OK);
}

// The playback path held at the first sample of a block it copies into the client's input ring, a
// close from another thread, and what the close did while the path was held there.
struct CloseRace {
    PKSPIN_LOCK audioLock = nullptr;
    std::atomic<PKSPIN_LOCK> captureLock{nullptr};  // host capture FIFO 0's
    std::atomic<std::thread::id> learner;           // the thread whose spin locks name captureLock
    ULONG takes = 0;                                // of captureLock in a row, under audioLock
    std::atomic<bool> held{false};
    std::atomic<bool> closed{false};
    bool closedWhileHeld = false;
    bool closerWaited = false;
    KEVENT go{};
    HostClient* client = nullptr;
};

void HoldInsideTheCopy(PKSPIN_LOCK lock, void* context) {
    auto& race = *static_cast<CloseRace*>(context);
    if (race.learner.load() == std::this_thread::get_id()) {
        race.captureLock = lock;  // the last one a read of the FIFO takes is its own
        return;
    }
    if (race.held || !plat::SpinLockHeldByCurrentThread(race.audioLock)) return;
    // Inside the path's dealings with the client: the FIFO's count, then the copy's first sample.
    if (lock != race.captureLock.load()) {
        race.takes = 0;
        return;
    }
    if (++race.takes < 2) return;
    race.held = true;
    KeSetEvent(&race.go, IO_NO_INCREMENT, FALSE);
    plat::LetOthersRunUntil([&] { return race.closed || plat::SpinLockWaited(race.audioLock); });
    race.closedWhileHeld = race.closed;
    race.closerWaited = plat::SpinLockWaited(race.audioLock);
}

struct AcquireHookScope {
    explicit AcquireHookScope(CloseRace& race) { plat::SetSpinLockAcquireHook(HoldInsideTheCopy, &race); }
    ~AcquireHookScope() { plat::SetSpinLockAcquireHook(nullptr, nullptr); }
    AcquireHookScope(const AcquireHookScope&) = delete;
    AcquireHookScope& operator=(const AcquireHookScope&) = delete;
};

// The close clears the audio flag, then waits for the playback path to leave the client's buffers
// before it frees them: a path that was already inside goes on writing into them.
TEST_F(HostInterfaceTest, ACloseWaitsForThePlaybackPathThatIsInsideTheClientsBuffers) {
    Boot();
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
    ASSERT_EQ(Command(HOST_CMD_START), STATUS_SUCCESS);
    M().RunFor(300ms);
    ASSERT_GT(Client().Blocks(), 0u);

    static CloseRace race;  // a late call of the hook on another thread still finds it
    race.audioLock = &static_cast<HostPort*>(Client().Port())->audioLock;
    race.captureLock = nullptr;
    race.takes = 0;
    race.held = false;
    race.closed = false;
    race.closedWhileHeld = false;
    race.closerWaited = false;
    race.client = &Client();
    KeInitializeEvent(&race.go, NotificationEvent, FALSE);
    AcquireHookScope hook(race);
    race.learner = std::this_thread::get_id();
    uint32_t item = 0;
    uint32_t read = 0;
    ASSERT_EQ(CallEntry<Dx610ReadEngineFifoFunction>(DX610_READ_ENGINE_FIFO_EXPORT, Fdo(),
                                                     DX610_FIFO_HOST_CAPTURE, &item, 0u, &read),
              STATUS_SUCCESS);
    race.learner = std::thread::id{};
    ASSERT_NE(race.captureLock.load(), nullptr);

    HANDLE closer = nullptr;
    ASSERT_EQ(PsCreateSystemThread(
                  &closer, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto& r = *static_cast<CloseRace*>(context);
                      KeWaitForSingleObject(&r.go, Executive, KernelMode, FALSE, nullptr);
                      r.client->Command(HOST_CMD_CLOSE_AUDIO);
                      r.closed = true;
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  &race),
              STATUS_SUCCESS);
    ASSERT_TRUE(M().RunUntil([&] { return race.closed.load(); }, 2s));
    JoinSystemThread(closer);
    EXPECT_TRUE(race.held);
    EXPECT_FALSE(race.closedWhileHeld) << "the close freed the buffers under the playback path";
    EXPECT_TRUE(race.closerWaited);
    EXPECT_EQ(Engine().activeClients, 1u) << "the ASIO host streams on";
    ASSERT_EQ(host->Stop(), ASE_OK);
}

// A sleep is refused while the client's audio runs; stopped, the device sleeps and wakes, and the
// client starts again on the same buffers.
TEST_F(HostInterfaceTest, ASleepWaitsForTheClientsStopAndItsAudioRunsAgainAfterTheWake) {
    Boot();
    ASSERT_EQ(Client().SetNotify(), STATUS_SUCCESS);
    ASSERT_EQ(Client().OpenRampAudio(kRingBytes), STATUS_SUCCESS);
    ASSERT_EQ(Command(HOST_CMD_START), STATUS_SUCCESS);
    M().RunFor(300ms);
    EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY);
    ASSERT_EQ(Command(HOST_CMD_STOP), STATUS_SUCCESS);
    ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
    M().Wake();
    ASSERT_TRUE(M().RunUntil([&] { return Command(HOST_CMD_START) == STATUS_SUCCESS; }, 5s));
    const uint32_t blocks = Client().Blocks();
    M().RunFor(500ms);
    EXPECT_GT(Client().Blocks(), blocks);
    ASSERT_EQ(Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 0u);
}

TEST_F(HostInterfaceTest, AfterAnOrderlyRemovalBothValuesReadZero) {
    Boot();
    const std::u16string link = Client().Link();
    Client().Release();
    ASSERT_EQ(plat::PnpRemove(plat::IoGetBottomDevice(Fdo())), STATUS_SUCCESS);
    plat::PnpWaitIdle();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_EQ(FindHostInterface(), u"");
    const HostRegistryValues values = ReadHostValues(link);
    ASSERT_TRUE(values.found);
    EXPECT_EQ(values.entry, 0u);
    EXPECT_EQ(values.port, 0u);
}

}  // namespace
}  // namespace dx610::test
