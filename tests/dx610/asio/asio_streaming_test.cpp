// ASIO streaming end to end on the model: a host records the ramp of inputs A and B through its mapped
// input halves and plays it back through its output halves, one release per half; a second start, a
// host that goes away while it streams, and what the mappings show beyond the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/mdl.h"
#include "platform/kernel/object.h"
#include "sim/signal_source.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/dx610/ramp_check.h"
#include "tests/support/asio_host.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPlaybackRecords = 80000;  // packets: more than a minute

class AsioStreamingTest : public EngineTest {
  protected:
    void BootWithRamp(uint32_t frames, bool rate48k = false) {
        BootEngine({RegistrySetting::Dword("AsioBufferSize", frames)});
        for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
            Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
        SelectAnalogInput(rate48k);
    }
    static size_t Mappings(AsioHost& host) { return plat::MmUserMappingCount(host.Process().Process()); }
};

struct MinuteCase {
    const char* name;
    uint32_t frames;
    bool rate48k;
    uint32_t width;
    bool is32Bit;
};

void PrintTo(const MinuteCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioMinuteTest : public AsioStreamingTest, public ::testing::WithParamInterface<MinuteCase> {};

// A minute of device time. The outputs are requested as channels 1 then 0 and each plays back the input
// on its own channel: the left side must carry A's ramp and the right B's. Each release brings the next
// half (SharedBufferIndex 0, 1, 0, ...) with the ramp exact and in order, and what the device played is
// that same ramp without a gap.
TEST_P(AsioMinuteTest, TheHostRecordsTheRampAndPlaysItBackOneReleasePerHalf) {
    const MinuteCase& c = GetParam();
    const bool sixteen = c.width == ASIO_SAMPLE_WIDTH_16;
    const uint32_t rate = c.rate48k ? 48000 : 44100;
    BootWithRamp(c.frames, c.rate48k);
    Model().SetRecordLimit(kPlaybackRecords);
    AsioHost host(c.is32Bit);
    ASSERT_TRUE(host.DeviceOpen());
    ASSERT_EQ(host.Open().readyTag, ASIO_READY_TAG);
    ASSERT_TRUE(host.CreateBuffers({c.width, c.frames, {1, 0}, {0, 1}}).ok);
    host.Echo(0, 1);  // output channel 1 plays input B
    host.Echo(1, 0);
    if (c.is32Bit) {
        ASSERT_LT(host.InputAddress(1, 1), uint64_t{1} << 32);
    }
    ASSERT_TRUE(host.Start().ok);
    EXPECT_EQ(host.SharedIndexAddress(), host.OutputAddress(0, 0) + ASIO_SHARED_INDEX_OFFSET);
    Model().ClearRecords();
    ASSERT_TRUE(M().RunUntil([&] { return host.Releases(0) > 0; }, 1s));
    const Dx610EngineProbe started = Engine();
    M().RunFor(60s);
    EXPECT_EQ(Engine().engineRuns, started.engineRuns) << "the engine restarted";
    ASSERT_TRUE(host.Stop().ok);

    const size_t releases = host.Releases(0);
    EXPECT_GE(releases, size_t{60} * rate / c.frames);
    EXPECT_LE(releases, size_t{61} * rate / c.frames + 1);
    const std::vector<AsioSwitch> switches = host.Switches();
    ASSERT_EQ(switches.size(), releases);
    for (size_t i = 0; i < switches.size(); ++i) ASSERT_EQ(switches[i].index, i % 2) << "release " << i;

    const std::vector<int32_t> a = host.Recorded(0), b = host.Recorded(1);
    ASSERT_EQ(a.size(), releases * c.frames);
    ASSERT_EQ(b.size(), a.size());
    const std::optional<uint32_t> first = FirstCounter(a, sixteen);
    ASSERT_TRUE(first);
    EXPECT_TRUE(IsRamp(a, sim::Channel::A, *first, sixteen)) << "input A";
    EXPECT_TRUE(IsRamp(b, sim::Channel::B, *first, sixteen)) << "input B";
    if (!sixteen) {
        EXPECT_TRUE(host.LowBytesZero());
    }

    // Played: silence until the first echoed half, then the recorded ramp for all but the last halves.
    std::vector<int32_t> left, right;
    for (const sim::PlaybackPacket& p : Model().PlaybackPackets())
        for (const sim::StereoFrame& f : p.samples) {
            left.push_back(f.a);
            right.push_back(f.b);
        }
    size_t from = 0;
    while (from < left.size() && left[from] == 0 && right[from] == 0) ++from;
    ASSERT_LT(from, left.size()) << "nothing was played";
    const size_t played = (releases - 4) * c.frames;
    ASSERT_GE(left.size() - from, played);
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(from));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(from));
    left.resize(played);
    right.resize(played);
    EXPECT_TRUE(IsRamp(left, sim::Channel::A, *first, sixteen)) << "left";
    EXPECT_TRUE(IsRamp(right, sim::Channel::B, *first, sixteen)) << "right";
    EXPECT_TRUE(host.Dispose().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AsioMinuteTest,
    ::testing::Values(MinuteCase{"Frames256At44k1", 256, false, 32, false},
                      MinuteCase{"Frames256At48kWith16Bits", 256, true, 16, false},
                      MinuteCase{"Frames2048At44k1With16BitsFrom32BitProcess", 2048, false, 16, true},
                      MinuteCase{"Frames2048At48k", 2048, true, 24, false},
                      MinuteCase{"Frames256At44k1From32BitProcess", 256, false, 32, true}),
    [](const ::testing::TestParamInfo<MinuteCase>& info) { return info.param.name; });

// A second start without a stop keeps one reference, to the later semaphore, which alone is released
// from then on, starting again at half 0.
TEST_F(AsioStreamingTest, ASecondStartMovesTheOneReferenceToTheLaterSemaphore) {
    BootWithRamp(512);
    AsioHost host;
    ASSERT_TRUE(host.CreateBuffers({32, 512, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(host.Start().ok);
    ASSERT_TRUE(M().RunUntil([&] { return host.Releases(0) >= 5; }, 1s));
    EXPECT_EQ(host.SemaphoreReferences(0), 1);
    ASSERT_TRUE(host.Start().ok);
    const size_t firstReleases = host.Releases(0);
    EXPECT_EQ(host.SemaphoreReferences(0), 0);
    EXPECT_EQ(host.SemaphoreReferences(1), 1);
    M().RunFor(500ms);
    EXPECT_EQ(host.Releases(0), firstReleases) << "the first semaphore is no longer released";
    EXPECT_GE(host.Releases(1), 40u);
    std::vector<uint8_t> later;
    for (const AsioSwitch& s : host.Switches())
        if (s.start == 1) later.push_back(s.index);
    ASSERT_FALSE(later.empty());
    for (size_t i = 0; i < later.size(); ++i)
        ASSERT_EQ(later[i], i % 2) << "release " << i << " after the restart";
    ASSERT_TRUE(host.Stop().ok);
    EXPECT_EQ(host.SemaphoreReferences(1), 0);
    EXPECT_TRUE(host.Dispose().ok);
}

// The switch thread polls the status every 50th half, as the ASIO driver does: a buffer-size change
// made while the host streams shows there once, the stream keeps its 256 frames, and the size applies
// when the buffers go.
TEST_F(AsioStreamingTest, TheSwitchThreadsStatusPollSeesADeferredSizeChangeOnce) {
    BootWithRamp(256);
    AsioHost host;
    host.PollStatusEvery(50);
    ASSERT_TRUE(host.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(host.Start().ok);
    M().RunFor(1s);
    EXPECT_EQ(host.ResetRequestsPolled(), 0u);
    ASSERT_TRUE(host.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 1024).ok);
    M().RunFor(2s);
    ASSERT_TRUE(host.Stop().ok);
    EXPECT_EQ(host.StatusPolls(), host.Releases(0) / 50);
    EXPECT_GE(host.StatusPolls(), 9u);
    EXPECT_EQ(host.ResetRequestsPolled(), 1u);
    const std::vector<int32_t> a = host.Recorded(0);
    EXPECT_EQ(a.size(), host.Releases(0) * 256);
    const std::optional<uint32_t> first = FirstCounter(a, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(IsRamp(a, sim::Channel::A, *first, false));
    EXPECT_EQ(host.Get<uint32_t>(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 256u);
    ASSERT_TRUE(host.Dispose().ok);
    EXPECT_EQ(host.Get<uint32_t>(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 1024u);
}

// The reset a host makes for a smaller buffer size while the tuner keeps the engine running: the
// stream that starts again gets fresh periods one at a time, not the old size's gathered frames
// handed over as several small periods at once before the engine's restart.
TEST_F(AsioStreamingTest, AStreamStartedBesideAnotherClientGetsNoPeriodGatheredBeforeIt) {
    BootWithRamp(2048);
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    AsioHost host;
    ASSERT_TRUE(host.CreateBuffers({32, 2048, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(host.Start().ok);
    ASSERT_TRUE(M().RunUntil([&] { return host.Releases(0) >= 3; }, 1s));
    ASSERT_TRUE(host.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 512).ok);
    ASSERT_TRUE(host.Stop().ok);
    ASSERT_TRUE(host.Dispose().ok);
    M().RunFor(30ms);  // the tuner's engine fills the ASIO FIFOs again meanwhile
    ASSERT_TRUE(host.CreateBuffers({32, 512, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(host.Start().ok);
    M().RunFor(1s);
    ASSERT_TRUE(host.Stop().ok);
    // Several periods at once would wake the switch thread for each with only the last half to read.
    std::vector<uint8_t> later;
    for (const AsioSwitch& s : host.Switches())
        if (s.start == 1) later.push_back(s.index);
    EXPECT_NEAR(static_cast<double>(later.size()), 44100.0 / 512, 4.0);
    for (size_t i = 0; i < later.size(); ++i) ASSERT_EQ(later[i], i % 2) << "release " << i;
    EXPECT_TRUE(host.Dispose().ok);
    EXPECT_EQ(SetClient(DX610_CLIENT_TUNER, false), STATUS_SUCCESS);
}

enum class GoneBy { CloseHandle, EndProcess, DuplicateClosedElsewhere, EndProcessWhileACopyLives };

struct GoneCase {
    const char* name;
    GoneBy by;
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioGoneTest : public AsioStreamingTest, public ::testing::WithParamInterface<GoneCase> {};

// A host that goes away while it streams, without a stop or a dispose: the clean-up of its file ends
// the stream, drops the semaphore and unmaps both blocks from the host's process, also when a copy of
// the handle in another process is the last one closed. When the host's process ends while the copy
// lives on, the end of the process does it, and the channel is free for a third process at once.
TEST_P(AsioGoneTest, TheLastCloseOfTheHandleStopsDereferencesAndUnmaps) {
    const GoneCase& c = GetParam();
    BootWithRamp(256);
    AsioHost host(false, "host.exe");
    AsioHost elsewhere(false, "elsewhere.exe");
    ASSERT_TRUE(host.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(host.Start().ok);
    ASSERT_TRUE(M().RunUntil([&] { return host.Releases(0) >= 4; }, 1s));
    ASSERT_EQ(Engine().activeClients, 1u);
    ASSERT_EQ(host.SemaphoreReferences(0), 1);
    // Our own reference keeps the semaphore countable after the process has gone.
    void* semaphore = host.ReferenceSemaphore(0);
    ASSERT_NE(semaphore, nullptr);
    host.EndThreads();
    const LONG before = plat::ObGetReferenceCount(semaphore);  // ours, the handle's and the driver's
    switch (c.by) {
        case GoneBy::CloseHandle: host.CloseDevice(); break;
        case GoneBy::EndProcess: host.End(); break;
        case GoneBy::DuplicateClosedElsewhere: {
            HANDLE copy = host.DuplicateDeviceInto(elsewhere);
            ASSERT_NE(copy, nullptr);
            host.CloseDevice();
            const uint64_t index = host.SharedIndexAddress();
            const uint8_t seen = *AsioHost::At(index);
            ASSERT_TRUE(M().RunUntil([&] { return *AsioHost::At(index) != seen; }, 100ms))
                << "still streaming";
            EXPECT_EQ(Mappings(host), 2u);
            elsewhere.CloseInProcess(copy);
            break;
        }
        case GoneBy::EndProcessWhileACopyLives: {
            HANDLE copy = host.DuplicateDeviceInto(elsewhere);
            ASSERT_NE(copy, nullptr);
            host.End();
            EXPECT_EQ(Engine().activeClients, 0u) << "nothing streams for the ended process";
            AsioHost third(false, "third.exe");
            EXPECT_TRUE(third.CreateBuffers({32, 256, {0}, {0}}).ok);
            EXPECT_TRUE(third.Dispose().ok);
            elsewhere.CloseInProcess(copy);
            break;
        }
    }
    EXPECT_EQ(Mappings(host), 0u) << "unmapped from the host's process";
    EXPECT_EQ(Mappings(elsewhere), 0u);
    ASSERT_TRUE(M().RunUntil([&] { return Engine().activeClients == 0; }, 1s));
    const bool ended = c.by == GoneBy::EndProcess || c.by == GoneBy::EndProcessWhileACopyLives;
    EXPECT_EQ(plat::ObGetReferenceCount(semaphore), before - (ended ? 2 : 1));
    ObDereferenceObject(semaphore);
    M().RunFor(200ms);
    EXPECT_EQ(Engine().captureRunning, 0u) << "no client is left";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AsioGoneTest,
    ::testing::Values(GoneCase{"CloseHandle", GoneBy::CloseHandle},
                      GoneCase{"EndProcess", GoneBy::EndProcess},
                      GoneCase{"DuplicateClosedElsewhere", GoneBy::DuplicateClosedElsewhere},
                      GoneCase{"EndProcessWhileACopyLives", GoneBy::EndProcessWhileACopyLives}),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// Both blocks are whole pages of zeros beyond the buffers, before and after a second of streaming; of
// two input buffers on one channel only the later is filled.
TEST_F(AsioStreamingTest, EverythingBeyondTheBuffersReadsZeroAndOnlyTheLaterOfTwoBuffersOnAChannelFills) {
    constexpr uint32_t kFrames = 256;
    BootWithRamp(kFrames);
    AsioHost host;
    ASSERT_TRUE(host.CreateBuffers({32, kFrames, {1}, {0, 1, 0}}).ok);
    const uint8_t* playback = host.OutputHalf(0, 0);
    const uint8_t* record = host.InputHalf(0, 0);
    const size_t playbackPages = ROUND_TO_PAGES(ASIO_PLAYBACK_BLOCK_BYTES);
    const size_t outputsEnd = 2 * kFrames * 4, inputsEnd = 2 * 3 * kFrames * 4;
    const auto zeroFrom = [](const uint8_t* p, size_t from, size_t to, size_t skip) {
        for (size_t i = from; i < to; ++i)
            if (i != skip && p[i] != 0)
                return ::testing::AssertionFailure() << "byte " << i << " is " << int{p[i]};
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(zeroFrom(playback, 0, playbackPages, SIZE_MAX)) << "playback block";
    EXPECT_TRUE(zeroFrom(record, 0, ASIO_RECORD_BLOCK_BYTES, SIZE_MAX)) << "record block";

    ASSERT_TRUE(host.Start().ok);
    M().RunFor(1s);
    ASSERT_TRUE(host.Stop().ok);
    ASSERT_GE(host.Releases(0), 100u);
    EXPECT_TRUE(zeroFrom(playback, outputsEnd, playbackPages, ASIO_SHARED_INDEX_OFFSET)) << "playback block";
    EXPECT_TRUE(zeroFrom(record, inputsEnd, ASIO_RECORD_BLOCK_BYTES, SIZE_MAX)) << "record block";
    const std::vector<int32_t> earlier = host.Recorded(0), later = host.Recorded(2);
    EXPECT_TRUE(std::all_of(earlier.begin(), earlier.end(), [](int32_t s) { return s == 0; }));
    const std::optional<uint32_t> first = FirstCounter(later, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(IsRamp(later, sim::Channel::A, *first, false));
    EXPECT_TRUE(IsRamp(host.Recorded(1), sim::Channel::B, *first, false));
    EXPECT_TRUE(host.Dispose().ok);
}

// A host thread that hammers the host's own semaphore while the device streams: it keeps the count at
// the limit, each time taking one and giving it back. Whenever the driver's release comes between, it
// would pass the limit; the driver never releases past it and never faults, and once the client lets
// its semaphore go the releases come again. The thread runs beside the machine, as a thread on another
// processor does, never holding the clock: it only spins, never waits.
class SemaphoreHammer {
  public:
    SemaphoreHammer(plat::win32::UserProcess& process, HANDLE semaphore)
        : thread_([this, &process, semaphore] {
              auto in = process.Enter();
              while (ReleaseSemaphore(semaphore, 1, nullptr)) {
              }
              while (!stop_) {
                  WaitForSingleObject(semaphore, 0);
                  ReleaseSemaphore(semaphore, 1, nullptr);
                  ++rounds_;
              }
          }) {}
    ~SemaphoreHammer() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Rounds() const { return rounds_; }
    // The thread starts in real time: the machine's second would otherwise run before it spins at all.
    void WaitUntilSpinning() const {
        while (rounds_ == 0) std::this_thread::yield();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> rounds_{0};
    std::thread thread_;
};

class AsioSemaphoreLimitTest : public AsioStreamingTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(AsioSemaphoreLimitTest, AClientThatFillsItsOwnSemaphoreNeverMakesTheDriverReleasePastTheLimit) {
    const LONG limit = GetParam();
    BootWithRamp(256);
    AsioHost host(false, "hammer.exe");
    ASSERT_TRUE(host.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    HANDLE semaphore = nullptr;
    {
        auto in = host.Process().Enter();
        semaphore = CreateSemaphoreA(nullptr, 0, limit, nullptr);
    }
    ASSERT_NE(semaphore, nullptr);
    const uint64_t handle = reinterpret_cast<uintptr_t>(semaphore);
    ASSERT_TRUE(host.Send(IOCTL_ASIO_START, &handle, sizeof handle, sizeof(uint64_t)).ok);
    {
        SemaphoreHammer hammer(host.Process(), semaphore);
        hammer.WaitUntilSpinning();
        M().RunFor(1s);
        hammer.Stop();
        EXPECT_GT(hammer.Rounds(), 0u);
    }
    EXPECT_TRUE(TakeFindings().empty()) << "no release past the limit";
    {
        auto in = host.Process().Enter();
        while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
        }
    }
    M().RunFor(50ms);
    {
        auto in = host.Process().Enter();
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << "the periods are signalled again";
    }
    EXPECT_TRUE(host.Stop().ok);
    EXPECT_TRUE(host.Dispose().ok);
    auto in = host.Process().Enter();
    CloseHandle(semaphore);
}

INSTANTIATE_TEST_SUITE_P(Limits, AsioSemaphoreLimitTest, ::testing::Values(1, 1000));

}  // namespace
}  // namespace dx610::test
