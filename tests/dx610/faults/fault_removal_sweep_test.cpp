// Surprise removal and system sleep at seeded frames of full-duplex ASIO streaming (with a transport
// client on the child device streaming both ways beside it), from the engine's start-up into its steady
// periods, sleep and wake after the tuner's streaming, and removal at seeded
// frames of the device's start. The device drops off the bus at that frame and the PnP manager hears
// of it a few frames later; the host then goes away, stops first, or keeps waiting a while. Nothing crashes,
// no verifier finding, and the removal leaves nothing behind.
#include <gtest/gtest.h>

#include <random>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "tests/dx610/fault_fixture.h"
#include "tests/dx610/ramp_check.h"
#include "tests/dx610/transport_client_probe.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSeed = 0x0610;
constexpr int kRuns = 12;
constexpr int kRemovalRuns = 100;           // surprise removals while streaming, each in a machine of its own
constexpr uint32_t kStreamingFrames = 600;  // the frames after the host's start the events fall in

// Seeded draws below n, the same on every run.
class Draws {
  public:
    explicit Draws(uint32_t seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }

  private:
    std::mt19937 engine_;
};

class FaultRemovalSweepTest : public FaultTest {
  protected:
    uint32_t Frame() { return M().Controller().CurrentFrame(); }
    bool RunToFrame(uint32_t frame) {
        return M().RunUntil([&] { return static_cast<int32_t>(Frame() - frame) >= 0; }, 5s);
    }
    // Starts the host streaming; the device drops off the bus at frames later and the machine runs on
    // for after more frames.
    void StreamThenDrop(AsioHost& host, uint32_t at, uint32_t after) {
        ASSERT_TRUE(StartAsio(host));
        const uint32_t gone = Frame() + at;
        Dev().At(gone, sim::FrameEvent::Remove);
        ASSERT_TRUE(RunToFrame(gone + after));
    }
};

enum class HostAfter { GoesAway, StopsThenCloses, WaitsThenGoesAway };

TEST_F(FaultRemovalSweepTest, ASurpriseRemovalAtAnyFrameOfStreamingLeavesNothing) {
    Draws draw(kSeed);
    uint32_t clientPeriods = 0;  // the transport client's notifications before the drops
    for (int run = 0; run < kRemovalRuns; ++run) {
        const uint32_t at = draw.Below(kStreamingFrames);
        const uint32_t noticed = draw.Below(30);  // frames until the hub reports the port change
        const auto after = static_cast<HostAfter>(draw.Below(3));
        SCOPED_TRACE("run " + std::to_string(run) + ": removed " + std::to_string(at) +
                     " frames into streaming, noticed " + std::to_string(noticed) + " frames later, host " +
                     std::to_string(static_cast<int>(after)));
        BootArmed(InstallTransportClient);
        ASSERT_EQ(TransportClient().bound.load(), 1u);
        RunTransportStream(TRANSPORT_STREAM_CAPTURE);
        RunTransportStream(TRANSPORT_STREAM_RENDER);
        {
            std::optional<AsioHost> host;
            host.emplace();
            ASSERT_NO_FATAL_FAILURE(StreamThenDrop(*host, at, noticed));
            for (const auto& n : TransportClient().notifies) clientPeriods += n.load();
            M().Unplug();
            plat::PnpWaitIdle();
            // The host's handle keeps the removed device until it is closed.
            EXPECT_EQ(DeviceState(), plat::PnpState::SurpriseRemoved);
            switch (after) {
                case HostAfter::GoesAway: break;
                case HostAfter::StopsThenCloses:
                    // Refused once the removal has begun: the handle's clean-up releases the channel.
                    EXPECT_EQ(host->Stop().error,
                              static_cast<DWORD>(ERROR_ACCESS_DENIED));  // STATUS_DELETE_PENDING
                    EXPECT_FALSE(host->Dispose().ok);
                    host->CloseDevice();
                    break;
                case HostAfter::WaitsThenGoesAway: {
                    const size_t releases = host->Releases(0);
                    M().RunFor(100ms);
                    EXPECT_EQ(host->Releases(0), releases) << "a period after the surprise removal";
                    break;
                }
            }
            host.reset();
            plat::PnpWaitIdle();
            EXPECT_FALSE(TransportClientLoaded()) << "the child's client goes with the device";
            ExpectNothingLeft();
        }
        ShutDown();
        if (HasFailure()) break;
    }
    EXPECT_GT(clientPeriods, static_cast<uint32_t>(kRemovalRuns)) << "the transport client streamed";
}

// The device drops off the bus and the PnP manager removes it, from a thread of its own, at a seeded
// time of the host's open, buffer creation and start (the start waits for the engine's stop of the
// idle streams): each request ends, done or refused, and the host's going away leaves nothing.
TEST_F(FaultRemovalSweepTest, ARemovalWhileTheHostStartsLeavesNothing) {
    Draws draw(kSeed + 5);
    for (int run = 0; run < kRuns; ++run) {
        const uint32_t afterMs = draw.Below(80);
        SCOPED_TRACE("run " + std::to_string(run) + ": removed " + std::to_string(afterMs) +
                     " ms into the host's start");
        BootArmed({});
        {
            std::optional<AsioHost> host;
            host.emplace();
            KEVENT removed;
            KeInitializeEvent(&removed, NotificationEvent, FALSE);
            PETHREAD remover = plat::StartThread("remover", nullptr, [&] {
                LARGE_INTEGER delay;
                delay.QuadPart = -static_cast<LONGLONG>(afterMs) * 10000;
                KeDelayExecutionThread(KernelMode, FALSE, &delay);
                Dev().Remove();
                M().Unplug();
                KeSetEvent(&removed, IO_NO_INCREMENT, FALSE);
            });
            StartAsio(*host);
            KeWaitForSingleObject(&removed, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(remover);
            EXPECT_EQ(DeviceState(), plat::PnpState::SurpriseRemoved);
            host.reset();
            plat::PnpWaitIdle();
            ExpectNothingLeft();
        }
        ShutDown();
        if (HasFailure()) break;
    }
}

// The device stops answering at a seeded frame of streaming and the bus does not report it: the
// engine restarts over and over, and the host's stop (or its going away) must still end streaming.
TEST_F(FaultRemovalSweepTest, AHostThatStopsWhileTheDeviceNoLongerAnswersStopsStreaming) {
    Draws draw(kSeed + 4);
    for (int run = 0; run < kRuns / 2; ++run) {
        const uint32_t at = draw.Below(kStreamingFrames);
        const uint32_t later = draw.Below(200);  // frames of restarts before the host stops
        const bool goesAway = draw.Below(2);
        SCOPED_TRACE("run " + std::to_string(run) + ": silent " + std::to_string(at) +
                     " frames into streaming, host " + (goesAway ? "goes away " : "stops ") +
                     std::to_string(later) + " frames later");
        BootArmed({});
        {
            std::optional<AsioHost> host;
            host.emplace();
            ASSERT_NO_FATAL_FAILURE(StreamThenDrop(*host, at, later));
            if (!goesAway) {
                EXPECT_TRUE(host->Stop().ok);
                EXPECT_EQ(Engine().activeClients, 0u);
                EXPECT_EQ(Engine().engineBusy, 0u);
            }
            host.reset();
            EXPECT_EQ(Engine().activeClients, 0u);
        }
        ExpectRemovedClean();
        ShutDown();
        if (HasFailure()) break;
    }
}

// While the host has the control device open the system may not sleep: each request is refused and
// streaming goes on without a restart.
TEST_F(FaultRemovalSweepTest, ASleepAtAnyFrameOfStreamingIsRefusedAndStreamingGoesOn) {
    Draws draw(kSeed + 1);
    BootArmed({});
    {
        AsioHost host;
        ASSERT_TRUE(StartAsio(host));
        ASSERT_TRUE(RunReleases(host, 4, 1s));
        const Dx610EngineProbe before = Engine();
        for (int run = 0; run < kRuns; ++run) {
            ASSERT_TRUE(RunToFrame(Frame() + draw.Below(100)));
            EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY) << "run " << run;
        }
        ExpectAsioStreams(host);
        EXPECT_EQ(Engine().engineStarts, before.engineStarts);
        EXPECT_TRUE(host.Stop().ok);
    }
    ExpectRemovedClean();
}

// The tuner streams with no handle open: a sleep at any frame of it is refused, since the tuner is an
// audio client. Once the tuner is off the system sleeps and wakes, and after the wake an ASIO host
// streams again and records the ramp; the removal is clean.
TEST_F(FaultRemovalSweepTest, ASleepWhileTheTunerStreamsIsRefusedAndAfterASleepAndWakeAHostRecordsTheRamp) {
    Draws draw(kSeed + 2);
    struct Sleep {
        uint32_t at;
        uint32_t asleepMs;
    };
    std::vector<Sleep> sleeps;
    for (int i = 0; i < 8; ++i) sleeps.push_back({draw.Below(kStreamingFrames), 10 + draw.Below(500)});
    for (uint64_t run : SweepSites(sleeps.size(), 4, 1)) {
        const Sleep& sleep = sleeps[run];
        SCOPED_TRACE("run " + std::to_string(run) + ": sleep asked " + std::to_string(sleep.at) +
                     " frames into the tuner's streaming, asleep for " + std::to_string(sleep.asleepMs) +
                     " ms");
        BootArmed({});
        for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
            Dev().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
        ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
        ASSERT_TRUE(RunToFrame(Frame() + sleep.at));
        EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY);
        EXPECT_EQ(SetClient(DX610_CLIENT_TUNER, false), STATUS_SUCCESS);
        ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
        M().RunFor(std::chrono::milliseconds(sleep.asleepMs));
        M().Wake();
        // The power-up waits a second before it configures the device again.
        M().RunFor(1500ms);
        {
            AsioHost host;
            ASSERT_TRUE(StartAsio(host));
            ExpectAsioStreams(host);
            EXPECT_TRUE(host.Stop().ok);
            const std::vector<int32_t> a = host.Recorded(0), b = host.Recorded(1);
            ASSERT_FALSE(a.empty());
            const std::optional<uint32_t> first = FirstCounter(a, false);
            ASSERT_TRUE(first);
            EXPECT_TRUE(IsRamp(a, sim::Channel::A, *first, false)) << "input A";
            EXPECT_TRUE(IsRamp(b, sim::Channel::B, *first, false)) << "input B";
        }
        ExpectRemovedClean();
        ShutDown();
        if (HasFailure()) break;
    }
}

// The device drops off the bus at a seeded frame of its start: during the configuration, the FPGA
// download, the start's register writes or the first reports. The start ends, started or failed, and
// the removal that follows leaves nothing.
TEST_F(FaultRemovalSweepTest, ARemovalAtAnyFrameOfTheStartLeavesNothing) {
    Draws draw(kSeed + 3);
    for (int run = 0; run < kRuns; ++run) {
        const uint32_t at = draw.Below(40);
        SCOPED_TRACE("run " + std::to_string(run) + ": removed " + std::to_string(at) +
                     " frames after the plug");
        BootArmed([&] { Dev().At(Frame() + at, sim::FrameEvent::Remove); });
        const std::optional<plat::PnpState> state = DeviceState();
        EXPECT_TRUE(!state || state == plat::PnpState::Started || state == plat::PnpState::StartFailed ||
                    state == plat::PnpState::NoDriver);
        ExpectRemovedClean();
        ShutDown();
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace dx610::test
