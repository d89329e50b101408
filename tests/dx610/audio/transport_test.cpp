// The transport interface as the WDM audio driver uses it: the table from the child device's
// interface request, the stream entries against the model's ramp, MIDI both ways and the callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "sim/signal_source.h"
#include "tests/dx610/transport_fixture.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/test/midi_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kStartUpPackets = 16;  // of the capture's two start-up completions
constexpr uint32_t kRing = 64 * 1024;

// What the registered client heard, from the completion routines' threads.
struct ClientLog {
    // Guards the event list and the notify counters, which callbacks change while the test thread
    // reads them. The two atomics stay outside it, so a test can poll them without taking the
    // lock.
    std::mutex mutex;
    std::vector<MidiEventWord> midi;
    uint32_t notifies[2] = {};
    uint32_t otherNotifies = 0;
    uint32_t stallMicroseconds = 0;  // the MIDI-in callback's first call takes this long
    // Counts calls entered, while finished counts calls about to return. Inside at 1 with finished
    // at 0 therefore means that one call is in flight.
    std::atomic<int> inside{0};
    std::atomic<int> finished{0};

    // The order matters to the unregistration test: inside rises first, the event is stored, the
    // optional stall follows, and finished rises last. The lock's scope ends before the stall, so
    // a reader of the log is not held up by it.
    static NTSTATUS OnMidi(PVOID owner, const MidiEventWord* event) {
        auto* log = static_cast<ClientLog*>(owner);
        log->inside.fetch_add(1);
        {
            std::lock_guard lock(log->mutex);
            log->midi.push_back(*event);
        }
        // Every call that gets here before one has finished takes the stall, and later calls do
        // not. A stall of 0, the default, turns this off.
        if (log->finished.load() == 0 && log->stallMicroseconds)
            KeStallExecutionProcessor(log->stallMicroseconds);
        log->finished.fetch_add(1);
        return STATUS_SUCCESS;
    }
    static NTSTATUS OnNotify(PVOID owner, ULONG index) {
        auto* log = static_cast<ClientLog*>(owner);
        std::lock_guard lock(log->mutex);
        // Only 0 and 1 fit the array. Another index is counted separately, so a stray notification
        // fails a check instead of writing out of bounds.
        if (index < 2)
            ++log->notifies[index];
        else
            ++log->otherNotifies;
        return STATUS_SUCCESS;
    }
    // Returns a copy taken under the lock, so the caller can compare it while callbacks go on
    // appending.
    std::vector<MidiEventWord> Midi() {
        std::lock_guard lock(mutex);
        return midi;
    }
    uint32_t Notifies(uint32_t index) {
        std::lock_guard lock(mutex);
        return notifies[index];
    }
    // Leaves otherNotifies, inside and finished as they are: those cover the whole life of the
    // log, not just the time since the last clear.
    void Clear() {
        std::lock_guard lock(mutex);
        midi.clear();
        notifies[0] = notifies[1] = 0;
    }
};

class TransportEntryTest : public TransportTest {
  protected:
    // Puts the ramp on both channels of both inputs, so a capture sees it whichever input the
    // settings select.
    void BootWithRamp(const std::vector<RegistrySetting>& settings = {}) {
        BootEngine(settings);
        for (sim::Input input : {sim::Input::Analog, sim::Input::Digital})
            for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
                Model().SetSignal(input, channel, sim::Signal::Ramp());
    }
    // The log's address goes along as the owner that each callback casts back. The log must
    // therefore outlive the registration, which is why tests unregister before it leaves scope.
    void Register(ClientLog& log) {
        Transport().RegisterClientCallbacks(Context(), &log, ClientLog::OnMidi, ClientLog::OnNotify);
    }
    void Unregister() { Transport().RegisterClientCallbacks(Context(), nullptr, nullptr, nullptr); }
    // As a wave stream runs: STOP at creation, then the format and RUN.
    void Run(uint32_t index, uint32_t flags) {
        // STOP also sets the position to 0, so a test that wants to carry on from a pause must use
        // State with RUN instead of this helper.
        Transport().SetStreamState(Context(), index, FALSE, TRANSPORT_STATE_STOP);
        Transport().SetStreamFormat(Context(), index, flags);
        Transport().SetStreamState(Context(), index, FALSE, TRANSPORT_STATE_RUN);
    }
    void State(uint32_t index, uint32_t state) { Transport().SetStreamState(Context(), index, FALSE, state); }
    uint32_t Position(uint32_t index) { return Transport().GetStreamPosition(Context(), index); }
    // The entry answers with the index it was given, not with a status, and does so for refused
    // buffers too. This check alone does not show that the buffer was taken. The ring must keep
    // its storage while the stream uses it.
    void GiveBuffer(uint32_t index, std::vector<uint8_t>& ring) {
        EXPECT_EQ(Transport().SetStreamBuffer(Context(), index, ring.data(), static_cast<ULONG>(ring.size())),
                  index);
    }
    NTSTATUS Send(UCHAR header, UCHAR m0, UCHAR m1, UCHAR m2) {
        return Transport().SendMidiEvent(Context(), header, m0, m1, m2);
    }
};

// A 32-bit stereo frame of a ring, as 24-bit samples.
sim::StereoFrame FrameAt(const std::vector<uint8_t>& ring, uint32_t offset) {
    // The offset is in bytes, 8 to a frame, with each sample's low byte first: 00 56 34 12 becomes
    // 0x12345600. The top byte is widened to unsigned before its shift, because shifting a
    // promoted int by 24 could reach the sign bit.
    const uint8_t* p = ring.data() + offset;
    return {FromUpper24(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24),
            FromUpper24(p[4] | p[5] << 8 | p[6] << 16 | uint32_t{p[7]} << 24)};
}

TEST_F(TransportEntryTest, TheChildAnswersTheInterfaceRequestBySizeAndVersion) {
    BootEngine();
    struct Case {
        USHORT size;
        USHORT version;
        NTSTATUS status;
        bool written;
    };
    // The table takes 112 bytes: 16 of header and context, then 12 entries of 8. A larger record
    // is accepted and a smaller one refused.
    const Case cases[] = {
        {112, 1, STATUS_SUCCESS, true},
        {112, 2, STATUS_SUCCESS, true},  // a later version gets version 1
        {128, 1, STATUS_SUCCESS, true},
        {96, 1, STATUS_INVALID_PARAMETER, false},
        {112, 0, STATUS_NOT_SUPPORTED, false},  // not offered: the status it came with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " version " << c.version);
        uint8_t record[128];
        // The fill pattern makes untouched bytes visible, both in a refused request and around the
        // table in an accepted one.
        std::memset(record, 0xCD, sizeof record);
        EXPECT_EQ(QueryInterface(ChildPdo(), TransportInterfaceGuid, record, c.size, c.version), c.status);
        if (!c.written) {
            EXPECT_TRUE(
                std::all_of(std::begin(record), std::end(record), [](uint8_t b) { return b == 0xCD; }));
            continue;
        }
        TransportInterface table;
        std::memcpy(&table, record, sizeof table);
        // Holds for the 128-byte request as well: the table reports its own size, not the size
        // asked for.
        EXPECT_EQ(table.Size, 112);
        EXPECT_EQ(table.Version, 1);
        EXPECT_EQ(table.Context, Fdo()->DeviceExtension);
        // Walks the entries at offsets 16, 24 and so on up to 104, reading them as raw pointers so
        // that none can be left null unnoticed.
        for (size_t at = 16; at < 112; at += 8) {
            void* entry = nullptr;
            std::memcpy(&entry, record + at, sizeof entry);
            EXPECT_NE(entry, nullptr) << "entry at " << at;
        }
        // Bytes 4 to 7 are the padding between the two 16-bit header fields and the 8-byte aligned
        // context. They and the bytes past 112 must keep the pattern, so the table is not written
        // as one block with its padding.
        EXPECT_TRUE(std::all_of(record + 4, record + 8, [](uint8_t b) { return b == 0xCD; }));
        EXPECT_TRUE(std::all_of(record + 112, record + 128, [](uint8_t b) { return b == 0xCD; }));
        // Starts from a non-null value, so the check on out[0] would notice the entry clearing it.
        void* out[2] = {&out, &out};
        EXPECT_EQ(table.QueryReserved(table.Context, ChildPdo(), &out[0], &out[1]), STATUS_SUCCESS);
        EXPECT_EQ(out[0], &out);
        // The mode comes back twice, as the return value and through the pointer. Starting at 7
        // shows that the pointer was really written.
        ULONG mode = 7;
        EXPECT_EQ(table.GetAudioMode(table.Context, nullptr, &mode), AUDIO_MODE_AUDIO_AND_MIDI);
        EXPECT_EQ(mode, AUDIO_MODE_AUDIO_AND_MIDI);
    }
}

TEST_F(TransportEntryTest, GetAudioModeInMidiOnlyModeWritesAndReturnsZero) {
    BootEngine({RegistrySetting::Dword("MidiOnlyMode", 1)});
    // Since the expected mode is 0, a variable that began at 0 could not tell a write from no
    // write.
    ULONG mode = 7;
    EXPECT_EQ(Transport().GetAudioMode(Context(), nullptr, &mode), AUDIO_MODE_MIDI_ONLY);
    EXPECT_EQ(mode, AUDIO_MODE_MIDI_ONLY);
}

TEST_F(TransportEntryTest, BlockSizeAndSampleRate) {
    BootEngine({RegistrySetting::Dword("AsioBufferSize", 2048)});
    ULONG frames = 0;
    EXPECT_EQ(Transport().GetBlockSize(Context(), &frames), STATUS_SUCCESS);
    // The block size stops at 1024 although the configured buffer is 2048.
    EXPECT_EQ(frames, 1024u);
    // The 96000 comes right after 48000 on purpose: the result of 44100 shows that an unsupported
    // rate selects 44100 and does not just leave the previous rate in place. The call still
    // reports success.
    for (const auto& [asked, rate] :
         {std::pair{48000u, 48000u}, {44100u, 44100u}, {48000u, 48000u}, {96000u, 44100u}}) {
        EXPECT_EQ(Transport().SetSampleRate(Context(), asked), STATUS_SUCCESS);
        EXPECT_EQ(Engine().sampleRate, rate) << "asked " << asked;
    }
}

TEST_F(TransportEntryTest, StoppingTheCaptureAtBlockSize1024Skips2626FramesAndClearsThePosition) {
    BootWithRamp({RegistrySetting::Dword("AsioBufferSize", 1024)});
    std::vector<uint8_t> ring(kRing);
    GiveBuffer(TRANSPORT_STREAM_CAPTURE, ring);
    Run(TRANSPORT_STREAM_CAPTURE, STREAM_FORMAT_32BIT | STREAM_FORMAT_STEREO);
    // The frame number at which the comparison begins: the start frame of the first context plus
    // the 16 packets of the start-up completions.
    const uint32_t first = Engine().contextStartFrame[0] + kStartUpPackets;
    // 64 bytes are the 8 frames of 8 bytes that are compared below.
    ASSERT_TRUE(M().RunUntil([&] { return Position(TRANSPORT_STREAM_CAPTURE) >= 64; }, 2s));
    const std::vector<sim::StereoFrame> sent = SentFrom(first);
    // Keeps the indexes 2626 to 2633 used below inside the vector.
    ASSERT_GT(sent.size(), 2626u + 8);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(FrameAt(ring, 8 * i), sent[2626 + i]) << "frame " << i;

    State(TRANSPORT_STREAM_CAPTURE, TRANSPORT_STATE_STOP);
    EXPECT_EQ(Position(TRANSPORT_STREAM_CAPTURE), 0u);
    // Runs on after the stop, so that a transfer completing late would show up as a position that
    // moves again.
    M().RunFor(100ms);
    EXPECT_EQ(Position(TRANSPORT_STREAM_CAPTURE), 0u);
    EXPECT_EQ(Engine().activeClients, 0u);
}

TEST_F(TransportEntryTest, RunThenPauseOnTheRenderStreamRestartsTheEngineThenStopsItAndKeepsThePosition) {
    BootEngine();
    std::vector<uint8_t> ring(kRing);
    GiveBuffer(TRANSPORT_STREAM_RENDER, ring);
    // The engine's counters add up over its life, so the test compares differences from this
    // baseline.
    const Dx610EngineProbe before = Engine();
    Run(TRANSPORT_STREAM_RENDER, STREAM_FORMAT_32BIT | STREAM_FORMAT_STEREO);
    Dx610EngineProbe e = Engine();
    EXPECT_EQ(e.activeClients, 1u);
    EXPECT_EQ(e.engineStarts - before.engineStarts, 1u);
    ASSERT_TRUE(M().RunUntil([&] { return Position(TRANSPORT_STREAM_RENDER) > 4096; }, 2s));
    EXPECT_EQ(Engine().captureRunning, 1u);

    State(TRANSPORT_STREAM_RENDER, TRANSPORT_STATE_PAUSE);
    // Read straight after the pause and compared again 100 ms later: late completions must not
    // move it.
    const uint32_t paused = Position(TRANSPORT_STREAM_RENDER);
    EXPECT_EQ(Engine().activeClients, 0u);
    M().RunFor(100ms);
    e = Engine();
    EXPECT_EQ(e.captureRunning, 0u);
    EXPECT_EQ(e.capturePending, 0u);
    EXPECT_EQ(Position(TRANSPORT_STREAM_RENDER), paused);
    // Without this, a pause that cleared the position would pass the comparison above with 0 on
    // both sides.
    EXPECT_NE(paused, 0u);

    // RUN again in the same format carries on from there.
    State(TRANSPORT_STREAM_RENDER, TRANSPORT_STATE_RUN);
    // Two starts in all, one for each RUN. The pause added none.
    EXPECT_EQ(Engine().engineStarts - before.engineStarts, 2u);
    ASSERT_TRUE(M().RunUntil([&] { return Position(TRANSPORT_STREAM_RENDER) > paused; }, 1s));
    State(TRANSPORT_STREAM_RENDER, TRANSPORT_STATE_STOP);
    EXPECT_EQ(Position(TRANSPORT_STREAM_RENDER), 0u);
}

// A buffer the paths could not wrap in, or none, is not taken, and a stream without one does not run.
TEST_F(TransportEntryTest, SetStreamBufferRefusesWhatTheStreamCannotUse) {
    BootEngine();
    // As large as the largest case, so each size in the table is backed by real memory even if the
    // entry were to accept it.
    std::vector<uint8_t> ring(256 * 1024);
    struct Case {
        uint32_t index;
        bool buffer;
        uint32_t size;
        bool runs;
    };
    // The refused cases come first, while no stream has a buffer, so a client that becomes active
    // can only mean that a bad buffer was taken. 2048 is a power of two but refused, 3 * 4096 is a
    // multiple of 4096 but no power of two, and 256 KB is refused where 128 KB is taken.
    const Case cases[] = {
        {TRANSPORT_STREAM_CAPTURE, false, 64 * 1024, false},
        {TRANSPORT_STREAM_CAPTURE, true, 0, false},
        {TRANSPORT_STREAM_CAPTURE, true, 2048, false},
        {TRANSPORT_STREAM_CAPTURE, true, 3 * 4096, false},
        {TRANSPORT_STREAM_CAPTURE, true, 256 * 1024, false},
        {TRANSPORT_STREAM_CAPTURE2, true, 4096, false},
        {0xFFFFFFFF, true, 4096, false},
        {TRANSPORT_STREAM_RENDER, true, 4096, true},
        {TRANSPORT_STREAM_CAPTURE, true, 128 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "index " << c.index << " size " << c.size << " buffer " << c.buffer);
        // The return value is the same for taken and refused buffers. Only the RUN that follows
        // tells them apart.
        EXPECT_EQ(Transport().SetStreamBuffer(Context(), c.index, c.buffer ? ring.data() : nullptr, c.size),
                  c.index);
        State(c.index, TRANSPORT_STATE_RUN);
        EXPECT_EQ(Engine().activeClients, c.runs ? 1u : 0u);
        EXPECT_EQ(Position(c.index), 0u);
        // Takes the client away again, so the next case starts from no active clients.
        State(c.index, TRANSPORT_STATE_STOP);
    }
}

TEST_F(TransportEntryTest, TheFormatFlagsSetTheDigitalOutputsWordLength) {
    BootEngine();
    // 24 and 32 bits turn the flag on, 16 bits or no size flag turn it off, and the stereo flag
    // has no say. The expected values alternate, so from the second case on each call has to
    // change the record.
    const std::pair<uint32_t, UCHAR> cases[] = {
        {STREAM_FORMAT_32BIT | STREAM_FORMAT_STEREO, 1},
        {STREAM_FORMAT_16BIT | STREAM_FORMAT_STEREO, 0},
        {STREAM_FORMAT_24BIT, 1},
        {STREAM_FORMAT_16BIT, 0},
        {STREAM_FORMAT_24BIT | STREAM_FORMAT_STEREO, 1},
        {STREAM_FORMAT_STEREO, 0},
    };
    for (const auto& [flags, on] : cases) {
        EXPECT_EQ(Transport().SetStreamFormat(Context(), TRANSPORT_STREAM_RENDER, flags), STATUS_SUCCESS);
        EXPECT_EQ(UCHAR{SurfaceRecord()->wordLength24}, on) << "flags " << flags;
    }
    // Another index changes nothing.
    Transport().SetStreamFormat(Context(), TRANSPORT_STREAM_CAPTURE2, STREAM_FORMAT_32BIT);
    // The last case left the flag at 0 and 32 bits would set it, so a call that wrongly acted on
    // this index would show.
    EXPECT_EQ(UCHAR{SurfaceRecord()->wordLength24}, 0);
}

TEST_F(TransportEntryTest, SendMidiEventPassesCableTwoToTheSurfaceAndRefusesCableZeroWithoutAFreeContext) {
    BootEngine();
    M().RunFor(50ms);
    Model().ClearRecords();
    // The header's high nibble is the cable and its low nibble the code index: 0x2B is cable 2
    // with a control change. The event succeeds, yet no MIDI-out transfer may appear.
    EXPECT_EQ(Send(0x2B, 0xBF, 0x10, 0x7F), STATUS_SUCCESS);
    M().RunFor(50ms);
    EXPECT_TRUE(Model().MidiOutTransfers().empty());

    // The 64 contexts are all in flight until the next frames: the 65th event is refused.
    constexpr int kContexts = 64;
    // The machine is not run between the sends, so no context comes back. The loop index serves as
    // the note number and later identifies each event.
    for (int i = 0; i < kContexts; ++i)
        ASSERT_TRUE(NT_SUCCESS(Send(0x09, 0x90, static_cast<UCHAR>(i), 0x40)));
    EXPECT_EQ(Send(0x09, 0x90, 0x7F, 0x40), static_cast<NTSTATUS>(0xC0000185));
    M().RunFor(200ms);
    std::vector<uint8_t> sent;
    // Joins the transfers into one byte stream, because the test fixes the order of the events and
    // not how they are grouped into transfers.
    for (const sim::MidiOutTransfer& t : Model().MidiOutTransfers())
        sent.insert(sent.end(), t.bytes.begin(), t.bytes.end());
    // Exactly 256 bytes: all 64 accepted events went out, and the refused one left nothing behind.
    ASSERT_EQ(sent.size(), 4u * kContexts);
    for (int i = 0; i < kContexts; ++i) {
        const std::vector<uint8_t> packet(sent.begin() + 4 * i, sent.begin() + 4 * i + 4);
        EXPECT_EQ(packet, (std::vector<uint8_t>{0x09, 0x90, static_cast<uint8_t>(i), 0x40})) << "event " << i;
    }
    // Sent again once the contexts are back, the refused event goes out.
    EXPECT_TRUE(NT_SUCCESS(Send(0x09, 0x90, 0x7F, 0x40)));
}

TEST_F(TransportEntryTest, EveryMidiInPacketAndSurfaceEventReachesTheCallbackCodeIndexZeroIncluded) {
    BootEngine();
    ClientLog log;
    Register(log);
    Model().MidiInPackets(std::vector<sim::MidiPacket>{{0x00, 0x01, 0x02, 0x03}, {0x09, 0x90, 0x40, 0x7F}});
    M().RunFor(50ms);
    // The header byte lands in the top byte of the word, so 09 90 40 7F becomes 0x0990407F. The
    // first packet has code index 0 and must arrive too.
    EXPECT_EQ(log.Midi(), (std::vector<MidiEventWord>{0x00010203, 0x0990407F}));
    // Drops the two packets, so the first event found below is the button's.
    log.Clear();
    Model().SetButton(sim::Button::Play, true);
    ASSERT_TRUE(M().RunUntil([&] { return !log.Midi().empty(); }, 200ms));
    const MidiEventWord event = log.Midi().front();
    EXPECT_EQ(MidiEventCable(event), 2);
    EXPECT_EQ(MidiEventByte(event, 0), 0xBF);  // a control change on channel 16
    EXPECT_EQ(MidiEventByte(event, 2), 127);
    Unregister();
}

TEST_F(TransportEntryTest, TheNotifyCallbackHearsOfEveryRunningStreamAndOfNoOther) {
    BootWithRamp();
    ClientLog log;
    Register(log);
    std::vector<uint8_t> capture(kRing), render(kRing);
    GiveBuffer(TRANSPORT_STREAM_CAPTURE, capture);
    GiveBuffer(TRANSPORT_STREAM_RENDER, render);
    Run(TRANSPORT_STREAM_CAPTURE, STREAM_FORMAT_32BIT | STREAM_FORMAT_STEREO);
    M().RunFor(500ms);
    EXPECT_GT(log.Notifies(TRANSPORT_STREAM_CAPTURE), 10u);
    EXPECT_EQ(log.Notifies(TRANSPORT_STREAM_RENDER), 0u);
    Run(TRANSPORT_STREAM_RENDER, STREAM_FORMAT_16BIT);
    log.Clear();
    M().RunFor(500ms);
    EXPECT_GT(log.Notifies(TRANSPORT_STREAM_CAPTURE), 10u);
    EXPECT_GT(log.Notifies(TRANSPORT_STREAM_RENDER), 10u);
    State(TRANSPORT_STREAM_CAPTURE, TRANSPORT_STATE_STOP);
    State(TRANSPORT_STREAM_RENDER, TRANSPORT_STATE_STOP);
    // Lets work that was under way at the stop finish before the counters are cleared. What is
    // counted afterwards would be a real stray.
    M().RunFor(20ms);
    log.Clear();
    M().RunFor(200ms);
    EXPECT_EQ(log.Notifies(TRANSPORT_STREAM_CAPTURE), 0u);
    EXPECT_EQ(log.Notifies(TRANSPORT_STREAM_RENDER), 0u);
    // Clear does not reset this counter, so the check covers the whole test.
    EXPECT_EQ(log.otherNotifies, 0u);
    Unregister();
}

// The client frees what its callbacks use once its unregistration returns: a callback still running
// then would use freed memory. The call in flight comes from a thread of its own, which its stall
// blocks in virtual time.
TEST_F(TransportEntryTest, UnregisteringWaitsForTheCallbackInFlightAndNoneRunsAfterIt) {
    BootEngine();
    ClientLog log;
    // 20 ms, long enough for the test to unregister while the call is still inside.
    log.stallMicroseconds = 20000;
    Register(log);
    PDEVICE_OBJECT fdo = Fdo();
    HANDLE thread = nullptr;
    // The lambda has to convert to a plain thread routine and so cannot capture. The device object
    // travels as the context argument.
    ASSERT_EQ(PsCreateSystemThread(
                  &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      CallEntry<Dx610CallClientMidiFunction>(
                          DX610_CALL_CLIENT_MIDI_EXPORT, static_cast<PDEVICE_OBJECT>(context), 0x0990407Fu);
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  fdo),
              STATUS_SUCCESS);
    ASSERT_TRUE(M().RunUntil([&] { return log.inside.load() == 1; }, 200ms));
    // Confirms that the call is still stalled. Otherwise the unregistration below would have
    // nothing to wait for.
    ASSERT_EQ(log.finished.load(), 0);
    Unregister();
    // Checked before the join: the unregistration itself has to wait for the callback, not the end
    // of the thread.
    EXPECT_EQ(log.finished.load(), 1);
    JoinSystemThread(thread);
    // Nothing reaches the client any more.
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    Model().MidiIn(noteOn);
    Model().SetButton(sim::Button::Play, true);
    M().RunFor(100ms);
    // Still the one call from the thread: neither the note nor the button entered the callback.
    EXPECT_EQ(log.inside.load(), 1);
}

}  // namespace
}  // namespace dx610::test
