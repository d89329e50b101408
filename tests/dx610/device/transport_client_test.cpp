// End to end with a transport client loaded on the child audio device as the WDM audio driver will
// be: the PnP manager enumerates the child and starts the client on it, the client binds through its
// interface request and the bus's DMA adapter, streams both ways through its cyclic buffers and hears
// MIDI and the control surface; and it goes away cleanly with the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/io_device.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "sim/audio_frame.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/dx610/transport_client_probe.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFrameBytes = 8;  // 32-bit stereo

// Frame i of the render ramp: A counts up from 1, B down from -1, wrapping with the ring.
sim::StereoFrame RampFrame(uint32_t i, uint32_t ringFrames) {
    const int32_t n = static_cast<int32_t>(i % ringFrames) + 1;
    return {n * 256, -n * 256};
}

class TransportClientTest : public EngineTest {
  protected:
    void BeforePlug() override { InstallTransportClient(); }
    static bool ClientLoaded() { return TransportClientLoaded(); }
    static TransportClientView& View() { return TransportClient(); }
    static std::vector<MidiEventWord> TakeMidi() { return TakeTransportClientMidi(); }
    static const TransportInterface& T() { return View().transport; }
    static void Run(uint32_t index) { RunTransportStream(index); }
    void FillRenderRamp() {
        TransportClientView& v = View();
        const uint32_t frames = v.sizes[TRANSPORT_STREAM_RENDER] / kFrameBytes;
        UCHAR* ring = v.buffers[TRANSPORT_STREAM_RENDER];
        for (uint32_t i = 0; i < frames; ++i) {
            const sim::StereoFrame f = RampFrame(i, frames);
            for (int c = 0; c < 2; ++c) {
                const uint32_t word = static_cast<uint32_t>(c ? f.b : f.a) << 8;
                for (int b = 0; b < 4; ++b)
                    ring[kFrameBytes * i + 4 * c + b] = static_cast<UCHAR>(word >> (8 * b));
            }
        }
    }
    // What the capture stream brought since the last call, read as the WDM driver reads its cyclic
    // buffer: from the last position to the current one, each masked by the size.
    bool TakeCaptured(std::vector<sim::StereoFrame>& frames) {
        TransportClientView& v = View();
        const uint32_t size = v.sizes[TRANSPORT_STREAM_CAPTURE];
        const uint32_t position = T().GetStreamPosition(T().Context, TRANSPORT_STREAM_CAPTURE);
        if (position - seen_ > size) return false;  // overrun: the reader fell behind
        const UCHAR* ring = v.buffers[TRANSPORT_STREAM_CAPTURE];
        for (; seen_ + kFrameBytes <= position; seen_ += kFrameBytes) {
            const UCHAR* p = ring + (seen_ & (size - 1));
            frames.push_back({FromUpper24(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24),
                              FromUpper24(p[4] | p[5] << 8 | p[6] << 16 | uint32_t{p[7]} << 24)});
        }
        return true;
    }

  private:
    uint32_t seen_ = 0;
};

TEST_F(TransportClientTest, ThePnpManagerStartsTheClientOnTheChildAndItBinds) {
    BootEngine();
    ASSERT_TRUE(ClientLoaded());
    PDEVICE_OBJECT child = plat::PnpFindDevice("DX830\\*QXV0005\\0000");
    ASSERT_NE(child, nullptr);
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(child);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->service, TRANSPORT_CLIENT_SERVICE);
    EXPECT_EQ(info->state, plat::PnpState::Started);
    TransportClientView& v = View();
    EXPECT_EQ(v.bound.load(), 1u);
    EXPECT_EQ(v.queryStatus, STATUS_SUCCESS);
    EXPECT_EQ(v.pdo, child);
    EXPECT_EQ(v.transport.Context, Fdo()->DeviceExtension);
    EXPECT_EQ(v.audioMode, AUDIO_MODE_AUDIO_AND_MIDI);
    EXPECT_EQ(v.sizes[0], 128u * 1024);
    EXPECT_EQ(v.sizes[1], 128u * 1024);
}

TEST_F(TransportClientTest, WithNoWdmTheClientNeverLoads) {
    BootEngine({RegistrySetting::Dword("NoWdm", 1)});
    EXPECT_EQ(plat::PnpFindDevice("DX830\\*QXV0005\\0000"), nullptr);
    EXPECT_FALSE(ClientLoaded());
}

// The line output cabled back to the inputs: the ramp the client renders comes back into its capture
// buffer whole, frame after frame, once the start's gain ramp is through.
TEST_F(TransportClientTest, ARampStreamsBothWaysThroughTheCyclicBuffersSampleExact) {
    BootEngine();
    Model().SetLoopback(true);
    FillRenderRamp();
    Run(TRANSPORT_STREAM_RENDER);
    Run(TRANSPORT_STREAM_CAPTURE);
    std::vector<sim::StereoFrame> captured;
    for (int step = 0; step < 150; ++step) {
        M().RunFor(20ms);
        ASSERT_TRUE(TakeCaptured(captured)) << "the capture buffer overran at step " << step;
    }
    EXPECT_GT(View().notifies[TRANSPORT_STREAM_CAPTURE].load(), 50u);
    EXPECT_GT(View().notifies[TRANSPORT_STREAM_RENDER].load(), 50u);
    ASSERT_GE(captured.size(), 2u * 44100);

    const uint32_t ringFrames = View().sizes[TRANSPORT_STREAM_RENDER] / kFrameBytes;
    const size_t probe = 44100;  // a second in: at full level
    ASSERT_GT(captured[probe].a, 0);
    const uint32_t offset = static_cast<uint32_t>(captured[probe].a / 256 - 1) + ringFrames -
                            static_cast<uint32_t>(probe % ringFrames);
    for (size_t k = probe; k < captured.size(); ++k)
        ASSERT_EQ(captured[k], RampFrame(static_cast<uint32_t>(offset + k), ringFrames))
            << "captured frame " << k;

    T().SetStreamState(T().Context, TRANSPORT_STREAM_CAPTURE, FALSE, TRANSPORT_STATE_STOP);
    T().SetStreamState(T().Context, TRANSPORT_STREAM_RENDER, FALSE, TRANSPORT_STATE_STOP);
    EXPECT_EQ(Engine().activeClients, 0u);
}

TEST_F(TransportClientTest, TheClientHearsMidiAndTheSurfaceAndItsEventsReachTheMidiOutput) {
    BootEngine();
    M().RunFor(50ms);
    TakeMidi();
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    Model().MidiIn(noteOn);
    M().RunFor(50ms);
    EXPECT_EQ(TakeMidi(), std::vector<MidiEventWord>{0x0990407F});

    Model().SetButton(sim::Button::Play, true);
    M().RunFor(100ms);
    const std::vector<MidiEventWord> surface = TakeMidi();
    ASSERT_FALSE(surface.empty());
    EXPECT_EQ(MidiEventCable(surface.front()), 2);
    EXPECT_EQ(MidiEventByte(surface.front(), 0), 0xBF);
    EXPECT_EQ(MidiEventByte(surface.front(), 2), 127);

    EXPECT_TRUE(NT_SUCCESS(T().SendMidiEvent(T().Context, 0x08, 0x80, 0x40, 0x00)));
    M().RunFor(50ms);
    EXPECT_EQ(Model().MidiOutBytes(), (std::vector<uint8_t>{0x80, 0x40, 0x00}));
}

// Pulled out while both streams run: the client stops them and unregisters, the driver tears down
// under it, and nothing is left behind (the fixture checks the pool and the verifier).
TEST_F(TransportClientTest, PulledOutDuringFullDuplexStreamingTheClientAndTheDriverEndCleanly) {
    BootEngine();
    Model().SetLoopback(true);
    FillRenderRamp();
    Run(TRANSPORT_STREAM_RENDER);
    Run(TRANSPORT_STREAM_CAPTURE);
    M().RunFor(300ms);
    ASSERT_GT(T().GetStreamPosition(T().Context, TRANSPORT_STREAM_CAPTURE), 0u);
    Unplug();
    M().RunFor(100ms);
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_EQ(plat::PnpFindDevice("DX830\\*QXV0005\\0000"), nullptr);
    EXPECT_FALSE(ClientLoaded());
}

// An orderly removal: the client's removal comes first and unregisters before the driver goes.
TEST_F(TransportClientTest, ARemovalUnregistersTheClientBeforeTheDriverGoes) {
    BootEngine();
    Run(TRANSPORT_STREAM_CAPTURE);
    M().RunFor(100ms);
    EXPECT_EQ(plat::PnpRemove(plat::IoGetBottomDevice(Fdo())), STATUS_SUCCESS);
    plat::PnpWaitIdle();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(ClientLoaded());
}

}  // namespace
}  // namespace dx610::test
