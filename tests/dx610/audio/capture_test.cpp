// The capture path end to end on the model with a ramp signal, whose every sample says where it
// belongs: what each consumer receives against what the device sent, the digital input's rate, bad
// packets, the stream formats, the ASIO periods and their semaphore, and frame-number wrap-around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "sim/dx610_descriptors.h"
#include "sim/signal_source.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCapture = 0;
constexpr uint32_t kStateStop = 0, kStatePause = 2, kStateRun = 3;
constexpr uint32_t kFormat16 = 0x1, kFormat24 = 0x2, kStereo = 0x4, kFormat32 = 0x8;
constexpr uint32_t kSkipAfterStop = 2626;  // frames, at block size 1024

// Frames the capture stream drops after a stop, by the block size that the ASIO buffer size gives.
uint32_t SkipAfterStop(uint32_t asioBufferSize) {
    return asioBufferSize == 256 ? 768 : asioBufferSize == 512 ? 1564 : kSkipAfterStop;
}
constexpr uint32_t kStartUpPackets = 16;  // of the two start-up completions

// A kernel semaphore with a handle, as the ASIO driver's semaphore is once referenced.
class TestSemaphore {
  public:
    explicit TestSemaphore(LONG limit) {
        body_ = static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
        KeInitializeSemaphore(body_, 0, limit);
        EXPECT_EQ(plat::ObInsertHandle(nullptr, body_, SEMAPHORE_ALL_ACCESS, true, &handle_), STATUS_SUCCESS);
    }
    ~TestSemaphore() {
        plat::ObCloseHandle(handle_, KernelMode);
        ObDereferenceObject(body_);
    }
    HANDLE Handle() const { return handle_; }
    LONG Count() const { return KeReadStateSemaphore(body_); }
    bool Wait(std::chrono::milliseconds limit) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -static_cast<LONGLONG>(limit.count()) * 10000;
        return KeWaitForSingleObject(body_, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
    }

  private:
    PKSEMAPHORE body_ = nullptr;
    HANDLE handle_ = nullptr;
};

// What a consumer received of one channel, as 24-bit samples (or their upper 16 bits).
struct Received {
    std::vector<int32_t> a;
    std::vector<int32_t> b;
};

int32_t Upper16(int32_t sample) {
    return (sample >> 8) & 0xFFFF;
}

// The received samples are the sent ones from the first on, each once, in order.
::testing::AssertionResult MatchesSent(const Received& got, const std::vector<sim::StereoFrame>& sent,
                                       bool sixteenBits = false) {
    if (got.a.size() > sent.size() || got.b.size() > sent.size())
        return ::testing::AssertionFailure()
               << "received " << got.a.size() << " frames of " << sent.size() << " sent";
    for (size_t i = 0; i < got.a.size(); ++i) {
        const int32_t a = sixteenBits ? Upper16(sent[i].a) : sent[i].a;
        if (got.a[i] != a) return ::testing::AssertionFailure() << "A differs at frame " << i;
    }
    for (size_t i = 0; i < got.b.size(); ++i) {
        const int32_t b = sixteenBits ? Upper16(sent[i].b) : sent[i].b;
        if (got.b[i] != b) return ::testing::AssertionFailure() << "B differs at frame " << i;
    }
    return ::testing::AssertionSuccess();
}

// The device's own stream: every frame of the ramp once, in order, on both channels.
::testing::AssertionResult IsWholeRamp(const std::vector<sim::StereoFrame>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        if (sim::RampChannel(frames[i].a) != sim::Channel::A ||
            sim::RampChannel(frames[i].b) != sim::Channel::B ||
            sim::RampCounter(frames[i].a) != sim::RampCounter(frames[i].b))
            return ::testing::AssertionFailure() << "frame " << i << " is not a ramp frame";
        if (i && sim::RampCounter(frames[i].a) !=
                     ((sim::RampCounter(frames[i - 1].a) + 1) & sim::RAMP_COUNTER_MASK))
            return ::testing::AssertionFailure() << "the ramp jumps at frame " << i;
    }
    return ::testing::AssertionSuccess();
}

// The capture stream's cyclic buffer, read as the WDM driver reads it: the bytes between the last
// position seen and the current one.
class StreamReader {
  public:
    StreamReader(uint32_t size, uint32_t format)
        : ring_(size + kGuard, kGuardByte), size_(size), format_(format) {}
    void* Buffer() { return ring_.data(); }
    uint32_t Size() const { return size_; }
    // Takes the new bytes since the last call; the offset in the ring is the position's.
    void Take(uint32_t position) {
        for (; seen_ != position; ++seen_) bytes_.push_back(ring_[seen_ % size_]);
    }
    // The samples in the stream's format: 32-bit and 24-bit as 24-bit samples, 16-bit as the upper 16.
    Received Samples(bool stereo) const {
        const size_t width = format_ == kFormat32 ? 4 : format_ == kFormat24 ? 3 : 2;
        Received r;
        const size_t step = width * (stereo ? 2 : 1);
        for (size_t at = 0; at + step <= bytes_.size(); at += step) {
            for (size_t c = 0; c < (stereo ? 2u : 1u); ++c) {
                const uint8_t* p = &bytes_[at + c * width];
                int32_t v = 0;
                if (width == 4)
                    v = FromUpper24(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
                if (width == 3)
                    v = static_cast<int32_t>((p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) << 8) >>
                        8;
                if (width == 2) v = p[0] | p[1] << 8;
                (c == 0 ? r.a : r.b).push_back(v);
            }
        }
        return r;
    }
    bool LowestBytesZero() const {
        for (size_t at = 0; at < bytes_.size(); at += 4)
            if (bytes_[at] != 0) return false;
        return true;
    }
    bool GuardIntact() const {
        return std::all_of(ring_.begin() + size_, ring_.end(), [](uint8_t b) { return b == kGuardByte; });
    }
    void RestartAt(uint32_t position) { seen_ = position; }

  private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    std::vector<uint8_t> ring_;
    uint32_t size_;
    uint32_t format_;
    uint32_t seen_ = 0;
    std::vector<uint8_t> bytes_;
};

// An ASIO client of 4-byte samples on both inputs: its halves of the frames given and the index the
// driver writes, for the semaphore given.
struct AsioInputHalves {
    AsioInputHalves(uint32_t frames, HANDLE semaphore) : client{4, 3, {}, &index, semaphore} {
        for (int ch = 0; ch < 2; ++ch)
            for (int h = 0; h < 2; ++h) {
                halves[ch][h].assign(frames, 0);
                client.inputHalves[ch][h] = halves[ch][h].data();
            }
    }
    std::vector<uint32_t> halves[2][2];
    uint8_t index = 0xFF;
    Dx610AsioTestClient client;
};

class CaptureTest : public EngineTest {
  protected:
    void BootWithRamp(const std::vector<RegistrySetting>& settings = {}, uint32_t firstFrame = 0) {
        BootEngine(settings, firstFrame);
        for (sim::Input input : {sim::Input::Analog, sim::Input::Digital})
            for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
                Model().SetSignal(input, channel, sim::Signal::Ramp());
    }
    // The stream as the WDM driver runs it: buffer at initialisation, STOP at creation, format and RUN.
    void RunStream(StreamReader& reader, uint32_t flags) {
        Stream(Dx610StreamOperation::SetBuffer, kCapture, reader.Size(), reader.Buffer());
        Stream(Dx610StreamOperation::SetState, kCapture, kStateStop);
        Stream(Dx610StreamOperation::SetFormat, kCapture, flags);
        Stream(Dx610StreamOperation::SetState, kCapture, kStateRun);
    }
    uint32_t StreamPosition() { return Stream(Dx610StreamOperation::GetPosition, kCapture); }
    void DrainHost(Received& host) {
        for (uint32_t w : ReadFifo(DX610_FIFO_HOST_CAPTURE + 0)) host.a.push_back(FromUpper24(w));
        for (uint32_t w : ReadFifo(DX610_FIFO_HOST_CAPTURE + 1)) host.b.push_back(FromUpper24(w));
    }
    // A drain woken in the middle of a completion may read A after and B before the same packet; once
    // the machine is quiet again both hold it.
    void FinishDrain(Received& host) {
        M().RunFor(std::chrono::microseconds(1));
        DrainHost(host);
    }
    // The first USB frame whose packet the engine's last start distributes.
    uint32_t FirstDistributedFrame() { return firstStartFrame_ + kStartUpPackets; }
    void NoteStart() { firstStartFrame_ = Engine().contextStartFrame[0]; }
    void StopAll() {
        SetAsioClient(nullptr);
        SetClient(DX610_CLIENT_HOST_AUDIO, false);
        Stream(Dx610StreamOperation::SetState, kCapture, kStateStop);
    }

  private:
    uint32_t firstStartFrame_ = 0;
};

struct RateCase {
    const char* name;
    std::optional<uint32_t> digitalHz;  // else the analog input
    bool rate48k;
    uint32_t asioBufferSize;
    uint32_t sampleBytes;
    uint32_t rate;  // frames a second
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureRateTest : public CaptureTest, public ::testing::WithParamInterface<RateCase> {};

// Ten seconds of device time with every consumer active: the ASIO halves (one per period, with the
// index and one release each), the outside client's FIFOs and the capture stream.
TEST_P(CaptureRateTest, EverySampleReachesEachConsumerOnceAndInOrder) {
    const RateCase& c = GetParam();
    BootWithRamp({RegistrySetting::Dword("AsioBufferSize", c.asioBufferSize)});
    if (c.digitalHz)
        SelectDigitalInput(*c.digitalHz);
    else
        SelectAnalogInput(c.rate48k);

    StreamReader stream(128 * 1024, kFormat32);
    RunStream(stream, kFormat32 | kStereo);
    ASSERT_EQ(SetClient(DX610_CLIENT_HOST_AUDIO, true), STATUS_SUCCESS);
    TestSemaphore semaphore(1000);
    std::vector<uint8_t> halves[2][2];
    uint8_t index = 0xFF;
    Dx610AsioTestClient client{c.sampleBytes, 3, {}, &index, semaphore.Handle()};
    for (int ch = 0; ch < 2; ++ch)
        for (int h = 0; h < 2; ++h) {
            halves[ch][h].assign(c.asioBufferSize * c.sampleBytes, 0);
            client.inputHalves[ch][h] = halves[ch][h].data();
        }
    ASSERT_EQ(SetAsioClient(&client), STATUS_SUCCESS);
    NoteStart();
    const Dx610EngineProbe started = Engine();

    Received asio, host;
    uint32_t periods = 0;
    const auto end = plat::Now() + 10s;
    while (plat::Now() < end) {
        if (semaphore.Wait(100ms)) {
            ASSERT_EQ(index, periods % 2) << "period " << periods;
            for (int ch = 0; ch < 2; ++ch) {
                const uint8_t* p = halves[ch][index].data();
                for (uint32_t i = 0; i < c.asioBufferSize; ++i, p += c.sampleBytes) {
                    const int32_t v = c.sampleBytes == 4
                                          ? FromUpper24(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24)
                                          : p[0] | p[1] << 8;
                    (ch == 0 ? asio.a : asio.b).push_back(v);
                }
            }
            ++periods;
        }
        DrainHost(host);
        stream.Take(StreamPosition());
    }
    FinishDrain(host);
    const Dx610EngineProbe done = Engine();
    EXPECT_EQ(done.engineRuns, started.engineRuns) << "the engine restarted while it streamed";

    const std::vector<sim::StereoFrame> sent = SentFrom(FirstDistributedFrame());
    ASSERT_TRUE(IsWholeRamp(sent));
    const size_t atLeast = c.rate * 99 / 10;  // 9.9 seconds
    EXPECT_GE(asio.a.size(), atLeast - c.asioBufferSize);
    EXPECT_EQ(asio.a.size(), size_t{periods} * c.asioBufferSize);
    EXPECT_TRUE(MatchesSent(asio, sent, c.sampleBytes == 2)) << "ASIO";
    EXPECT_GE(host.a.size(), atLeast);
    EXPECT_EQ(host.a.size(), host.b.size());
    EXPECT_TRUE(MatchesSent(host, sent)) << "outside client";
    const Received streamed = stream.Samples(true);
    const uint32_t skip = SkipAfterStop(c.asioBufferSize);
    EXPECT_GE(streamed.a.size(), atLeast - skip);
    EXPECT_TRUE(stream.LowestBytesZero());
    EXPECT_TRUE(MatchesSent(streamed, {sent.begin() + skip, sent.end()})) << "capture stream";

    if (c.digitalHz) {
        EXPECT_EQ(done.lastMeasuredRate, *c.digitalHz);
        EXPECT_EQ(done.sampleRate, *c.digitalHz);
    }
    StopAll();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CaptureRateTest,
    ::testing::Values(RateCase{"Analog44k1", std::nullopt, false, 1024, 4, 44100},
                      RateCase{"Analog48k", std::nullopt, true, 1024, 4, 48000},
                      RateCase{"Digital48000", 48000, false, 1024, 4, 48000},
                      RateCase{"Digital47990", 47990, false, 1024, 4, 47990},
                      RateCase{"Analog44k1With16BitAsio", std::nullopt, false, 1024, 2, 44100},
                      RateCase{"Analog48kWithAsioBuffer256", std::nullopt, true, 256, 4, 48000},
                      RateCase{"Analog44k1WithAsioBuffer512", std::nullopt, false, 512, 4, 44100},
                      RateCase{"Analog48kWithAsioBuffer2048", std::nullopt, true, 2048, 4, 48000}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

struct BadPacketCase {
    const char* name;
    size_t bytes;
};

void PrintTo(const BadPacketCase& c, std::ostream* os) {
    *os << c.name;
}

class BadPacketTest : public CaptureTest, public ::testing::WithParamInterface<BadPacketCase> {};

// A packet of 40 frames, of 51 (more than its 300 bytes: an overrun) or of 250 bytes, in the middle
// of a transfer: one restart, and every other packet of that transfer still reaches the stream.
TEST_P(BadPacketTest, RestartsTheEngineAndStillDeliversTheGoodPacketsOfItsTransfer) {
    BootWithRamp();
    StreamReader stream(128 * 1024, kFormat32);
    RunStream(stream, kFormat32 | kStereo);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(100ms);
    const Dx610EngineProbe before = Engine();
    // The later of the two transfers in flight; its middle packet goes wrong.
    const int later =
        static_cast<int32_t>(before.contextStartFrame[1] - before.contextStartFrame[0]) > 0 ? 1 : 0;
    const uint32_t first = before.contextStartFrame[later];
    const uint32_t packets = before.contextPackets[later];
    const uint32_t bad = first + packets / 2;
    Model().AddFault(sim::EP_CAPTURE, sim::Fault::Pass(bad - Controller().CurrentFrame() - 1));
    Model().AddFault(sim::EP_CAPTURE, sim::Fault::PacketLength(GetParam().bytes));
    for (int i = 0; i < 100; ++i) {
        M().RunFor(5ms);
        stream.Take(StreamPosition());
    }
    const Dx610EngineProbe after = Engine();
    EXPECT_EQ(after.engineRuns - before.engineRuns, 1u);
    EXPECT_EQ(after.engineStarts - before.engineStarts, 1u);

    std::set<uint32_t> streamed;
    for (int32_t a : stream.Samples(true).a) streamed.insert(sim::RampCounter(a));
    for (const SentPacket& p : SentPackets()) {
        if (static_cast<int32_t>(p.frame - first) < 0 || p.frame - first >= packets) continue;
        const bool arrived = std::all_of(p.frames.begin(), p.frames.end(), [&](const sim::StereoFrame& f) {
            return streamed.count(sim::RampCounter(f.a));
        });
        EXPECT_EQ(arrived, p.frame != bad)
            << "packet at frame " << p.frame << " of " << first << "+" << packets;
    }
    EXPECT_TRUE(RunUntilSteady());
    StopAll();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadPacketTest,
                         ::testing::Values(BadPacketCase{"Frames40", 240}, BadPacketCase{"Frames51", 306},
                                           BadPacketCase{"Bytes250", 250}),
                         [](const ::testing::TestParamInfo<BadPacketCase>& info) { return info.param.name; });

// 32 frames a packet: every start-up transfer fails its check, for as long as a client is active; no
// transfer of no packets is ever submitted, and nothing reaches a consumer.
TEST_F(CaptureTest, ADigitalInputAt32kHzRestartsForAsLongAsAClientIsActive) {
    BootWithRamp();
    SelectDigitalInput(32000);
    StreamReader stream(16 * 1024, kFormat32);
    RunStream(stream, kFormat32 | kStereo);
    SetClient(DX610_CLIENT_HOST_AUDIO, true);
    const Dx610EngineProbe before = Engine();
    for (int i = 0; i < 1000; ++i) {
        M().RunFor(1ms);
        const Dx610EngineProbe e = Engine();
        ASSERT_NE(e.contextPackets[0], 0u);
        ASSERT_NE(e.contextPackets[1], 0u);
        ASSERT_LT(e.captureStartCount, 2u);
    }
    const Dx610EngineProbe after = Engine();
    EXPECT_GE(after.engineStarts - before.engineStarts, 10u);
    EXPECT_EQ(StreamPosition(), 0u);
    EXPECT_TRUE(ReadFifo(DX610_FIFO_HOST_CAPTURE).empty());
    EXPECT_TRUE(ReadFifo(DX610_FIFO_PACKET_SIZES).empty()) << "a bad packet's size is not kept";
    StopAll();
}

struct FormatCase {
    const char* name;
    uint32_t flags;
    uint32_t format;      // the one that decides
    uint32_t frameBytes;  // position per frame
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamFormatTest : public CaptureTest, public ::testing::WithParamInterface<FormatCase> {};

// The stream after a stop drops its first 2,626 frames, then takes every frame in its format. A
// 16 KiB buffer wraps every fraction of a second, and for packed 24-bit samples mid-sample.
TEST_P(StreamFormatTest, WritesEverySampleInTheStreamsFormatAfterTheSkip) {
    const FormatCase& c = GetParam();
    BootWithRamp();
    StreamReader stream(16 * 1024, c.format);
    RunStream(stream, c.flags);
    NoteStart();
    for (int i = 0; i < 400; ++i) {
        M().RunFor(5ms);
        stream.Take(StreamPosition());
    }
    const bool stereo = (c.flags & kStereo) != 0;
    // What the device sent; the last transfers in flight have not reached the stream yet.
    const std::vector<sim::StereoFrame> sent = SentFrom(FirstDistributedFrame());
    const size_t inFlight = 2 * 25 * 45;
    EXPECT_TRUE(stream.GuardIntact());
    if (c.format == 0) {  // no sample format: the position moves, nothing is written
        EXPECT_GE(StreamPosition(), (sent.size() - kSkipAfterStop - inFlight) * c.frameBytes);
        EXPECT_EQ(StreamPosition() % c.frameBytes, 0u);
        StopAll();
        return;
    }
    std::vector<sim::StereoFrame> expected(sent.begin() + kSkipAfterStop, sent.end());
    const Received got = stream.Samples(stereo);
    EXPECT_EQ(StreamPosition(), got.a.size() * c.frameBytes);
    EXPECT_GE(got.a.size(), expected.size() - inFlight);
    EXPECT_EQ(got.b.size(), stereo ? got.a.size() : 0);
    EXPECT_TRUE(MatchesSent(got, expected, c.format == kFormat16));
    if (c.format == kFormat32) {
        EXPECT_TRUE(stream.LowestBytesZero());
    }
    StopAll();
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamFormatTest,
                         ::testing::Values(FormatCase{"Mono32", kFormat32, kFormat32, 4},
                                           FormatCase{"Stereo32", kFormat32 | kStereo, kFormat32, 8},
                                           FormatCase{"Stereo24", kFormat24 | kStereo, kFormat24, 6},
                                           FormatCase{"Mono24", kFormat24, kFormat24, 3},
                                           FormatCase{"Stereo16", kFormat16 | kStereo, kFormat16, 4},
                                           FormatCase{"Stereo32Before24", kFormat32 | kFormat24 | kStereo,
                                                      kFormat32, 8},
                                           FormatCase{"StereoWithoutFormat", kStereo, 0, 4}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Packed 24-bit samples leave the ring offset anywhere; a 32-bit format after a pause starts at the
// buffer's beginning instead of at an offset from which its samples would straddle the buffer's end,
// and the position starts again with it, so that the position masked by the size is where data is.
TEST_F(CaptureTest, AFormatChangeStartsTheRingAndThePositionAgainAndNothingIsWrittenPastTheBuffer) {
    constexpr uint32_t kSize = 64 * 1024;
    BootWithRamp();
    StreamReader stream(kSize, kFormat32);
    RunStream(stream, kFormat24 | kStereo);
    ASSERT_TRUE(M().RunUntil([&] { return StreamPosition() % 8 == 2; }, 2s));
    Stream(Dx610StreamOperation::SetState, kCapture, kStatePause);
    const uint32_t paused = StreamPosition();
    Stream(Dx610StreamOperation::SetFormat, kCapture, kFormat32 | kStereo);
    Stream(Dx610StreamOperation::SetState, kCapture, kStateRun);
    EXPECT_NE(paused, 0u);
    EXPECT_EQ(StreamPosition(), 0u);
    NoteStart();
    ASSERT_TRUE(M().RunUntil([&] { return StreamPosition() != 0; }, 1s));
    // The first frames after the change went to offset 0 and on.
    const auto* ring = static_cast<const uint8_t*>(stream.Buffer());
    auto frameAt = [ring](uint32_t offset) {
        const uint8_t* p = ring + offset;
        return sim::StereoFrame{FromUpper24(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24),
                                FromUpper24(p[4] | p[5] << 8 | p[6] << 16 | uint32_t{p[7]} << 24)};
    };
    std::vector<sim::StereoFrame> sent = SentFrom(FirstDistributedFrame());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frameAt(8 * i).a, sent[i].a) << "frame " << i;
        EXPECT_EQ(frameAt(8 * i).b, sent[i].b) << "frame " << i;
    }
    // Round the ring many times: no sample ever reaches past its end, and the frame just before the
    // masked position is the last one written.
    M().RunFor(2s);
    const uint32_t position = StreamPosition();
    EXPECT_GT(position, 8 * kSize);
    sent = SentFrom(FirstDistributedFrame());
    ASSERT_GE(sent.size(), position / 8);
    const uint32_t last = ((position & (kSize - 1)) + kSize - 8) & (kSize - 1);
    EXPECT_EQ(frameAt(last).a, sent[position / 8 - 1].a);
    EXPECT_EQ(frameAt(last).b, sent[position / 8 - 1].b);
    EXPECT_TRUE(stream.GuardIntact());
    StopAll();
}

// A stream without a buffer would keep the engine up for data that goes nowhere: it does not run.
TEST_F(CaptureTest, AStreamThatWasGivenNoBufferDoesNotRun) {
    BootWithRamp();
    Stream(Dx610StreamOperation::SetState, kCapture, kStateStop);
    Stream(Dx610StreamOperation::SetFormat, kCapture, kFormat32 | kStereo);
    Stream(Dx610StreamOperation::SetState, kCapture, kStateRun);
    M().RunFor(500ms);
    EXPECT_EQ(StreamPosition(), 0u);
    const Dx610EngineProbe e = Engine();
    EXPECT_EQ(e.activeClients, 0u);
    EXPECT_EQ(e.engineStarts, 0u);
    EXPECT_EQ(Model().State().capturePackets, 0u);
    StopAll();
}

// A client that stops waiting: the count stops at the semaphore's limit, and the periods still go on.
TEST_F(CaptureTest, ThePeriodReleaseNeverPassesTheSemaphoresLimit) {
    BootWithRamp();
    TestSemaphore semaphore(3);
    AsioInputHalves asio(1024, semaphore.Handle());
    std::vector<uint32_t>(&halves)[2][2] = asio.halves;
    const uint8_t& index = asio.index;
    ASSERT_EQ(SetAsioClient(&asio.client), STATUS_SUCCESS);
    NoteStart();
    M().RunFor(1s);
    EXPECT_EQ(semaphore.Count(), 3);
    EXPECT_TRUE(TakeFindings().empty());
    // Forty-odd periods went by: the half last handed over holds the device's latest samples.
    const std::vector<sim::StereoFrame> sent = SentFrom(FirstDistributedFrame());
    const size_t periods = Engine().asioHalf == index ? 0 : 1;  // the half being filled is the other one
    EXPECT_EQ(periods, 1u);
    const size_t handedOver = sent.size() / 1024 * 1024;
    ASSERT_GE(handedOver, 40u * 1024);
    EXPECT_EQ(FromUpper24(halves[0][index][1023]), sent[handedOver - 1].a);
    EXPECT_EQ(FromUpper24(halves[1][index][0]), sent[handedOver - 1024].b);
    StopAll();
}

// Frame numbers wrap at 2^32 while the engine streams: no restart, no lost sample.
TEST_F(CaptureTest, StreamsAcrossTheWrapOfTheFrameNumber) {
    BootWithRamp({}, 0xFFFFFFFFu - 1500);
    SetClient(DX610_CLIENT_HOST_AUDIO, true);
    NoteStart();
    const Dx610EngineProbe started = Engine();
    Received host;
    for (int i = 0; i < 400; ++i) {
        M().RunFor(10ms);
        DrainHost(host);
    }
    FinishDrain(host);
    EXPECT_LT(Controller().CurrentFrame(), 5000u) << "the frame number wrapped";
    EXPECT_EQ(Engine().engineRuns, started.engineRuns);
    const std::vector<sim::StereoFrame> sent = SentFrom(FirstDistributedFrame());
    ASSERT_TRUE(IsWholeRamp(sent));
    EXPECT_GE(host.a.size(), 44100u * 39 / 10);
    EXPECT_TRUE(MatchesSent(host, sent));
    StopAll();
}

// The WDM client stops a stream while an ASIO client keeps the engine running, from a thread that the
// period's release woke in the middle of a capture completion. Once the stop has returned nothing
// touches the stream: its position stays 0, and the capture buffer keeps what the client wrote into
// it. Each round takes the capture or the render stream.
TEST_F(CaptureTest, AStopThatComesDuringACompletionIsTheLastTheStreamSeesOfIt) {
    constexpr uint32_t kRender = 1, kRing = 64 * 1024, kFrames = 256;
    BootWithRamp({RegistrySetting::Dword("AsioBufferSize", kFrames)});
    TestSemaphore semaphore(1000);
    AsioInputHalves asio(kFrames, semaphore.Handle());
    ASSERT_EQ(SetAsioClient(&asio.client), STATUS_SUCCESS);
    std::vector<uint8_t> rings[2] = {std::vector<uint8_t>(kRing), std::vector<uint8_t>(kRing)};
    for (uint32_t s : {kCapture, kRender}) Stream(Dx610StreamOperation::SetBuffer, s, kRing, rings[s].data());
    const auto position = [&](uint32_t s) { return Stream(Dx610StreamOperation::GetPosition, s); };
    for (uint32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const uint32_t s = round % 2;
        Stream(Dx610StreamOperation::SetState, s, kStateStop);
        Stream(Dx610StreamOperation::SetFormat, s, kFormat32 | kStereo);
        Stream(Dx610StreamOperation::SetState, s, kStateRun);
        ASSERT_TRUE(M().RunUntil([&] { return position(s) > 0; }, 2s));
        while (semaphore.Wait(0ms)) {
        }
        ASSERT_TRUE(semaphore.Wait(100ms));
        Stream(Dx610StreamOperation::SetState, s, kStateStop);
        EXPECT_EQ(position(s), 0u);
        std::fill(rings[s].begin(), rings[s].end(), 0xA5);
        M().RunFor(20ms);
        EXPECT_EQ(position(s), 0u);
        if (s == kCapture) {
            EXPECT_EQ(std::count(rings[s].begin(), rings[s].end(), 0xA5), kRing);
        }
    }
    SetAsioClient(nullptr);
}

}  // namespace
}  // namespace dx610::test
