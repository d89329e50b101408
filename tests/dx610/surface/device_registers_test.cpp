// What the driver writes to the DX-610's registers at start and after a power-down: the start's
// reset sequence, and a restore that gives the device back every register it lost.
#include <gtest/gtest.h>

#include "sim/dx610_descriptors.h"
#include "tests/dx610/surface_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class StartRegistersTest : public Dx610Test {};

// REG_CONTROL with its start bit, the four channels of a new record at the top master, the output at
// unity and the LEDs (the analog lamp and the host's LO lamp), whatever the stored settings, which the
// start applies only afterwards.
TEST_F(StartRegistersTest, TheStartResetsTheMixer) {
    struct Case {
        uint32_t masterFaderMode, surfaceMode;
    } cases[] = {{0, 0}, {1, 0}, {7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "MasterFaderMode " << c.masterFaderMode << " SurfaceMode " << c.surfaceMode);
        BootWith({RegistrySetting::Dword("MasterFaderMode", c.masterFaderMode),
                  RegistrySetting::Dword("SurfaceMode", c.surfaceMode)});
        ASSERT_TRUE(SettleRegisterWrites());
        std::vector<Bytes> transfers;
        for (const sim::RegisterTransfer& t : M().Device().RegisterTransfers()) transfers.push_back(t.bytes);
        const std::vector<Bytes> expected = {
            {20, 0x08},
            {0, 0x2D, 0xF8, 0x2E, 0x41},
            {1, 0x2D, 0xF8, 0x2E, 0x41},
            {2, 0x2D, 0xF8, 0x2E, 0x41},
            {3, 0x2D, 0xF8, 0x2E, 0x41},
            {4, 0x40, 0x00, 0x40, 0x00},
            LedTransfer({0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00}),
        };
        EXPECT_EQ(transfers, expected);
        const sim::DeviceState device = M().Device().State();
        EXPECT_EQ(device.control, 0x08);
        EXPECT_EQ(device.gains[4], (sim::GainPair{0x4000, 0x4000}));

        SurfaceState& s = *SurfaceRecord();
        EXPECT_EQ(s.masterPosition, 255);
        EXPECT_EQ(s.controlShadow, 0x08);
        EXPECT_EQ(s.masterFaderMode, c.masterFaderMode ? 1u : 0u);
        EXPECT_EQ(s.surfaceProtocol, c.surfaceMode);
        EXPECT_EQ(s.resendAll, 0) << "set before the surface was active";
        EXPECT_EQ(s.surfaceActive, 1);
        ShutDown();
    }
}

class RestoreTest : public SurfaceTest {
  protected:
    // The device's power goes and comes back; the host enumerates it again and the driver downloads
    // its FPGA configuration, as after a return to D0. The device has forgotten every register.
    void PowerCycle() {
        sim::Dx610Model& model = M().Device();
        model.PowerLoss();
        model.PowerOn();
        ASSERT_TRUE(model.SetConfiguration(sim::DX610_CONFIGURATION));
        ASSERT_TRUE(model.SetInterface(sim::DX610_INTERFACE, sim::ALT_AUDIO));
        Run(Op::DownloadFpga);
        ASSERT_TRUE(model.State().fpga.configured);
        model.ClearRecords();
    }
};

TEST_F(RestoreTest, AfterAPowerLossTheDeviceGetsEveryRegisterBack) {
    // A device that is not in its start state: digital input at master 200 in master-fader mode 1,
    // a channel moved, a lamp set, 48 kHz in its channel status.
    S().masterFaderMode = 1;
    S().masterPosition = 200;
    Run(Op::RequestInputSource, 1);
    Run(Op::StartRequestedSwitchRamp);
    while (S().rampState != 3) Run(Op::StepSwitchRamp);
    S().level[1] = 230;
    S().pan[1] = 40;
    S().mute[2] = 1;
    for (uint8_t c = 0; c < 4; ++c) Run(Op::SendMonitorGain, c, 200);
    Run(Op::SetLedBit, 46, 1);
    S().lockState = 1;
    Run(Op::RefreshLeds);
    Run(Op::RequestSampleRate, 1);
    Run(Op::SendChannelStatus);
    ASSERT_TRUE(SettleRegisterWrites());
    const sim::DeviceState before = Model();
    EXPECT_EQ(before.control, 0x18);
    EXPECT_EQ(before.channelStatus[3], 0x02);
    EXPECT_NE(before.gains[4], (sim::GainPair{0x4000, 0x4000}));

    PowerCycle();
    const sim::DeviceState forgotten = Model();
    EXPECT_EQ(forgotten.control, 0);
    EXPECT_EQ(forgotten.leds, (std::array<uint8_t, 7>{}));

    Run(Op::RestoreDeviceRegisters);
    // The LEDs, the 32 channel-status bits, REG_CONTROL, the four channels and the output.
    std::vector<Bytes> writes = TakeTransfers(1 + 32 + 1 + 4 + 1);
    ASSERT_EQ(writes.size(), 39u);
    EXPECT_EQ(writes[0], LedTransfer(before.leds));
    EXPECT_EQ(writes[33], (Bytes{20, 0x18}));
    EXPECT_EQ(writes[38][0], 4);
    const sim::DeviceState after = Model();
    EXPECT_EQ(after.registers, before.registers);
    EXPECT_EQ(after.leds, before.leds);
    EXPECT_EQ(after.channelStatus, before.channelStatus);
    EXPECT_EQ(after.gains, before.gains);
}

}  // namespace
}  // namespace dx610::test
