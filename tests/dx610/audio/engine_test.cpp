// Control of the audio engine end to end: which client changes restart, stop or leave the engine
// alone, where a start schedules its transfers and how they are sized, restarts after errors, the
// device that stops answering, MIDI-only mode and removal while streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "sim/dx610_descriptors.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kStreamCapture = 0;
constexpr uint32_t kStateStop = 0, kStateAcquire = 1, kStatePause = 2, kStateRun = 3;

class EngineControlTest : public EngineTest {
  protected:
    // Every USB frame from the first to the last carried a capture packet.
    static bool Contiguous(const std::vector<SentPacket>& packets, size_t from, size_t to) {
        for (size_t i = from + 1; i < to; ++i)
            if (packets[i].frame != packets[i - 1].frame + 1) return false;
        return true;
    }
    // Packets keep coming and the driver keeps both transfers in flight.
    bool Streaming() {
        const uint64_t before = Model().State().capturePackets;
        M().RunFor(100ms);
        const Dx610EngineProbe e = Engine();
        return e.captureRunning == 1 && e.capturePending == 2 &&
               Model().State().capturePackets - before == 100;
    }
    // One run since then, which started the streams again, and they stream.
    void ExpectOneRestartSince(const Dx610EngineProbe& before) {
        M().RunFor(500ms);
        const Dx610EngineProbe after = Engine();
        EXPECT_EQ(after.engineRuns - before.engineRuns, 1u);
        EXPECT_EQ(after.engineStarts - before.engineStarts, 1u);
        EXPECT_TRUE(Streaming());
    }
    // The capture stream's buffer, given as the WDM driver gives it before the stream first runs.
    void GiveCaptureBuffer() {
        Stream(Dx610StreamOperation::SetBuffer, kStreamCapture, static_cast<uint32_t>(ring_.size()),
               ring_.data());
    }
    bool Stopped() {
        const uint64_t before = Model().State().capturePackets;
        M().RunFor(100ms);
        const Dx610EngineProbe e = Engine();
        return e.captureRunning == 0 && e.capturePending == 0 && Model().State().capturePackets == before;
    }

  private:
    std::vector<uint8_t> ring_ = std::vector<uint8_t>(64 * 1024);
};

TEST_F(EngineControlTest, AGrowingCountRestartsTheEngineAFallingOneLeavesItAloneUntilNoClientIsLeft) {
    BootEngine();
    GiveCaptureBuffer();
    auto stream = [this](uint32_t state) { Stream(Dx610StreamOperation::SetState, kStreamCapture, state); };
    struct Step {
        std::string what;
        std::function<void()> change;
        uint32_t runs;    // engine runs the change made
        uint32_t starts;  // of which started the streams again
        bool running;
    };
    const Step steps[] = {
        {"the tuner starts", [&] { SetClient(DX610_CLIENT_TUNER, true); }, 1, 1, true},
        {"a second client", [&] { SetClient(DX610_CLIENT_HOST_AUDIO, true); }, 1, 1, true},
        {"the second client leaves", [&] { SetClient(DX610_CLIENT_HOST_AUDIO, false); }, 0, 0, true},
        {"the tuner starts again while it runs", [&] { SetClient(DX610_CLIENT_TUNER, true); }, 1, 1, true},
        {"the capture stream runs", [&] { stream(kStateRun); }, 1, 1, true},
        {"the capture stream pauses", [&] { stream(kStatePause); }, 0, 0, true},
        {"the capture stream acquires", [&] { stream(kStateAcquire); }, 0, 0, true},
        {"the capture stream runs again", [&] { stream(kStateRun); }, 1, 1, true},
        {"the capture stream stops", [&] { stream(kStateStop); }, 0, 0, true},
        {"the last client leaves", [&] { SetClient(DX610_CLIENT_TUNER, false); }, 1, 0, false},
        {"ASIO stops without a start", [&] { SetClient(DX610_CLIENT_ASIO, false); }, 1, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Dx610EngineProbe before = Engine();
        const size_t sentBefore = SentPackets().size();
        step.change();
        if (step.running) {
            ASSERT_TRUE(RunUntilSteady());
            EXPECT_TRUE(Streaming());
        } else {
            EXPECT_TRUE(Stopped());
        }
        const Dx610EngineProbe after = Engine();
        EXPECT_EQ(after.engineRuns - before.engineRuns, step.runs);
        EXPECT_EQ(after.engineStarts - before.engineStarts, step.starts);
        EXPECT_EQ(after.engineBusy, 0u);
        // A change that leaves the engine alone leaves no gap in the capture either.
        if (step.runs == 0) {
            EXPECT_TRUE(Contiguous(SentPackets(), sentBefore, SentPackets().size()));
        }
    }
}

TEST_F(EngineControlTest, AStartSchedulesTwoTransfersOfEightPacketsAtTheFrameReadPlus25AndPlus33) {
    BootEngine();
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    // Nothing sleeps between the frame's reading and the client entry's return.
    const uint32_t f = Controller().CurrentFrame();
    const Dx610EngineProbe e = Engine();
    EXPECT_EQ(e.contextStartFrame[0], f + 25);
    EXPECT_EQ(e.contextStartFrame[1], f + 33);
    EXPECT_EQ(e.contextPackets[0], 8u);
    EXPECT_EQ(e.contextPackets[1], 8u);
    EXPECT_EQ(e.nextCaptureFrame, f + 41);
    ASSERT_TRUE(M().RunUntil([&] { return !SentPackets().empty(); }, 100ms));
    EXPECT_EQ(SentPackets().front().frame, f + 25);
}

struct StartUpCase {
    const char* name;
    bool rate48k;
    uint32_t packets;  // 1024 x 8 / the frames of 8 packets, + 1
    std::vector<uint32_t> sizes;
};

void PrintTo(const StartUpCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUpTest : public EngineControlTest, public ::testing::WithParamInterface<StartUpCase> {};

// The first two completions size their transfers to one block and a packet at the measured rate,
// distribute nothing, and leave their sizes for playback; the second one arms the playback path.
TEST_P(StartUpTest, TheStartUpCompletionsSizeOneBlockAheadAndOnlyFeedTheSizeFifo) {
    const StartUpCase& c = GetParam();
    BootEngine();
    SelectAnalogInput(c.rate48k);
    ASSERT_EQ(SetClient(DX610_CLIENT_HOST_AUDIO, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    const Dx610EngineProbe e = Engine();
    EXPECT_EQ(e.contextPackets[0], c.packets);
    EXPECT_EQ(e.contextPackets[1], c.packets);
    EXPECT_EQ(e.contextStartFrame[1], e.contextStartFrame[0] + c.packets);
    EXPECT_EQ(e.playbackArmed, 1u);
    EXPECT_EQ(e.nextPlaybackFrame, e.contextStartFrame[1] + c.packets + 6);

    EXPECT_TRUE(ReadFifo(DX610_FIFO_HOST_CAPTURE).empty()) << "the start-up completions distribute nothing";
    const std::vector<uint32_t> sizes = ReadFifo(DX610_FIFO_PACKET_SIZES);
    const std::vector<SentPacket> sent = SentPackets();
    ASSERT_EQ(sizes.size(), 16u);
    ASSERT_GE(sent.size(), 16u);
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_NE(std::find(c.sizes.begin(), c.sizes.end(), sizes[i]), c.sizes.end()) << "packet " << i;
        EXPECT_EQ(sizes[i], sent[i].frames.size() * sim::FRAME_BYTES) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StartUpTest,
                         ::testing::Values(StartUpCase{"At44k1", false, 24, {264, 270}},
                                           StartUpCase{"At48k", true, 22, {288}}),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) { return info.param.name; });

TEST_F(EngineControlTest, InMidiOnlyModeNoClientEverStartsATransfer) {
    BootEngine({RegistrySetting::Dword("MidiOnlyMode", 1)});
    SetClient(DX610_CLIENT_TUNER, true);
    SetClient(DX610_CLIENT_HOST_AUDIO, true);
    SetClient(DX610_CLIENT_ASIO, true);
    GiveCaptureBuffer();
    Stream(Dx610StreamOperation::SetState, kStreamCapture, kStateRun);
    M().RunFor(500ms);
    const Dx610EngineProbe e = Engine();
    EXPECT_EQ(e.activeClients, 4u);
    EXPECT_EQ(e.engineRuns, 0u);
    EXPECT_EQ(e.hasCaptureResources, 0u);
    EXPECT_TRUE(SentPackets().empty());
    EXPECT_EQ(Model().State().capturePackets, 0u);
    EXPECT_TRUE(Model().PlaybackPackets().empty());
    Stream(Dx610StreamOperation::SetState, kStreamCapture, kStateStop);
}

// Both transfers in flight fail: the first request queues the run, the second finds it queued.
TEST_F(EngineControlTest, TwoFailedTransfersInARowGiveOneRestart) {
    BootEngine();
    SetClient(DX610_CLIENT_TUNER, true);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(100ms);
    const Dx610EngineProbe e = Engine();
    const uint32_t end =
        std::max(e.contextStartFrame[0] + e.contextPackets[0], e.contextStartFrame[1] + e.contextPackets[1]);
    const uint32_t remaining = end - 1 - Controller().CurrentFrame();
    ASSERT_GT(remaining, 0u);
    Model().AddFault(sim::EP_CAPTURE, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING, remaining));
    ExpectOneRestartSince(e);
}

TEST_F(EngineControlTest, ARestartAskedForWhileOneIsQueuedIsAnsweredByIt) {
    BootEngine();
    SetClient(DX610_CLIENT_TUNER, true);
    ASSERT_TRUE(RunUntilSteady());
    const Dx610EngineProbe before = Engine();
    EXPECT_TRUE(QueueRestart());
    EXPECT_FALSE(QueueRestart());
    ExpectOneRestartSince(before);
}

// Every submission of a start then fails at once, inside the run: the restart it asks for must not
// be lost, or the engine would stay stopped while its client believes it streams.
TEST_F(EngineControlTest, WhileTheDeviceDoesNotAnswerTheEngineKeepsRestartingUntilItIsRemoved) {
    BootEngine();
    SetClient(DX610_CLIENT_HOST_AUDIO, true);
    ASSERT_TRUE(RunUntilSteady());
    const Dx610EngineProbe before = Engine();
    Model().Remove();
    M().RunFor(1s);
    const Dx610EngineProbe gone = Engine();
    EXPECT_GE(gone.engineStarts - before.engineStarts, 10u);
    EXPECT_EQ(gone.activeClients, 1u);

    Unplug();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_EQ(plat::PoolOutstandingCount(plat::PoolTag("Wdm ")), 0u);
}

TEST_F(EngineControlTest, RemovalWhileStreamingDrainsTheTransfersAndFreesEverything) {
    BootEngine();
    SetClient(DX610_CLIENT_TUNER, true);
    SetClient(DX610_CLIENT_HOST_AUDIO, true);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(50ms);
    Unplug();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_EQ(plat::PoolOutstandingCount(plat::PoolTag("Wdm ")), 0u);
}

}  // namespace
}  // namespace dx610::test
