// System sleep and wake of the DX610 function device on the model: the sleep refused while a handle
// is open or an audio client is active; otherwise the pipes stop before the device loses its power,
// and after the wake the device gets its FPGA configuration and its registers back and its pipes run
// again. Also the query-stop of a started device and the capabilities the device reports.
#include <gtest/gtest.h>

#include "platform/kernel/io_irp.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "tests/dx610/fault_fixture.h"
#include "tests/dx610/ramp_check.h"
#include "tests/support/control_client.h"
#include "usb-driver/test/midi_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The device's own count, the surface report and the eight MIDI-in reads.
constexpr int32_t kIdleRequests = 2 + 8;

class DevicePowerTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Boot());
    }
    // The started device with its report and reads in flight.
    void Boot(const std::vector<RegistrySetting>& settings = {}) {
        BootArmed({}, settings);
        ASSERT_TRUE(M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests; }, 1s));
    }
    bool ReportsFlow() {
        const uint64_t reports = Dev().State().surfaceReports;
        return M().RunUntil([&] { return Dev().State().surfaceReports >= reports + 3; }, 2s);
    }
    // Sleep and wake of the started device: the pipes stop and the device loses what it held, and it
    // all comes back after the wake.
    void ExpectToComeBackAfterAWake();
    // Until the power-up after the wake has run: the report and the reads are in flight again.
    bool RunUntilPoweredUp() {
        return M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests; }, 3s);
    }
};

// What the device forgets with its power and the driver must write again. (The channel status is
// left out: the start writes it only with a change of rate or word length, the restore always.)
struct Registers {
    std::array<uint8_t, sim::LED_REGISTERS> leds;
    uint8_t control;
    std::array<sim::GainPair, sim::GAIN_GROUPS> gains;
    bool operator==(const Registers&) const = default;
};

Registers RegistersOf(const sim::DeviceState& state) {
    return {state.leds, state.control, state.gains};
}

void DevicePowerTest::ExpectToComeBackAfterAWake() {
    const Registers before = RegistersOf(Dev().State());
    ASSERT_NE(before.control, 0) << "the start wrote the control register";
    const size_t fpgaBefore = Dev().FpgaTransfers().size();

    ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(Probe().requestsInFlight, 1) << "the pipes are aborted and drained";
    const sim::DeviceState asleep = Dev().State();
    EXPECT_FALSE(asleep.powered);
    EXPECT_FALSE(asleep.fpga.configured);
    EXPECT_NE(RegistersOf(asleep), before) << "the model forgets its registers";
    M().RunFor(300ms);
    EXPECT_EQ(Probe().requestsInFlight, 1) << "nothing is submitted while asleep";

    Dev().ClearRecords();
    M().Wake();
    ASSERT_TRUE(RunUntilPoweredUp());
    const sim::DeviceState awake = Dev().State();
    EXPECT_TRUE(awake.fpga.configured) << "a fresh FPGA configuration";
    EXPECT_EQ(awake.configuration, 1);
    EXPECT_EQ(awake.alternateSetting, Probe().audioMode);
    EXPECT_EQ(Dev().FpgaTransfers().size(), fpgaBefore) << "the whole image again, as at the start";
    // Every register write after the wake found the FPGA configured.
    const std::vector<sim::RegisterTransfer> writes = Dev().RegisterTransfers();
    ASSERT_FALSE(writes.empty());
    for (const sim::RegisterTransfer& w : writes) EXPECT_TRUE(w.applied) << "frame " << w.frame;
    EXPECT_TRUE(ReportsFlow());
    EXPECT_EQ(RegistersOf(Dev().State()), before);

    // Nothing came in before: the one event the driver took is this note.
    Dev().MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    M().RunFor(20ms);
    uint32_t events[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(
        CallEntry<Dx610TakeMidiInEventsFunction>(DX610_TAKE_MIDI_IN_EVENTS_EXPORT, Fdo(), events, 4u, &count),
        STATUS_SUCCESS);
    ASSERT_EQ(count, 1u) << "MIDI in";
    EXPECT_EQ(events[0], 0x09903C64u);
}

TEST_F(DevicePowerTest, ASleepIsRefusedWhileAHandleIsOpenOrAnAudioClientIsActive) {
    {
        ControlClient panel;
        ASSERT_EQ(panel.OpenError(), 0u);
        EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY) << "the control panel's handle";
    }
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    EXPECT_EQ(Engine().activeClients, 1u);
    EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY) << "the tuner, no handle open";
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, false), STATUS_SUCCESS);
    ASSERT_EQ(SetClient(DX610_CLIENT_HOST_AUDIO, true), STATUS_SUCCESS);
    EXPECT_EQ(M().Sleep(), STATUS_DEVICE_BUSY) << "the outside client's audio";
    ASSERT_EQ(SetClient(DX610_CLIENT_HOST_AUDIO, false), STATUS_SUCCESS);

    // Refused sleeps leave the device as it was: powered, the pipes running.
    EXPECT_TRUE(Dev().State().powered);
    EXPECT_TRUE(ReportsFlow());
    EXPECT_TRUE(M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests; }, 1s))
        << "the engine stopped";
    ExpectRemovedClean();
}

TEST_F(DevicePowerTest, AfterAWakeTheDeviceIsConfiguredAgainAndItsPipesAndRegistersAreBack) {
    struct Case {
        const char* name;
        bool midiOnly;
    };
    for (const Case& c : {Case{"audio and MIDI", false}, Case{"MIDI only", true}}) {
        SCOPED_TRACE(c.name);
        if (c.midiOnly) {
            ShutDown();
            ASSERT_NO_FATAL_FAILURE(Boot({RegistrySetting::Dword("MidiOnlyMode", 1)}));
        }
        ExpectToComeBackAfterAWake();
        ExpectRemovedClean();
        if (HasFailure()) break;
    }
}

// The device is refused as not ready meanwhile, never a silent dead device; a later power-up that
// succeeds brings it back.
TEST_F(DevicePowerTest, AnUnreadableDeviceDescriptorAfterTheWakeLeavesThePipesStopped) {
    ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
    // Gone from the bus while the system sleeps, and the bus does not tell yet.
    Dev().Remove();
    Dev().ClearRecords();
    M().Wake();
    M().RunFor(2s);
    EXPECT_EQ(Probe().requestsInFlight, 1);
    // Back again: without another power-up the driver leaves it alone.
    Dev().Reattach();
    const uint64_t reports = Dev().State().surfaceReports;
    M().RunFor(500ms);
    EXPECT_EQ(Probe().requestsInFlight, 1);
    EXPECT_TRUE(Dev().FpgaTransfers().empty());
    EXPECT_TRUE(Dev().RegisterTransfers().empty());
    EXPECT_EQ(Dev().State().surfaceReports, reports);
    EXPECT_FALSE(Dev().State().fpga.configured);
    {
        ControlClient panel;
        ASSERT_EQ(panel.OpenError(), 0u);
        const ControlReply reply = panel.Send(IOCTL_PANEL_GET_STATUS, {}, sizeof(DeviceStatus));
        EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_NOT_READY));
        EXPECT_EQ(reply.information, 0u);
    }

    ASSERT_EQ(M().Sleep(), STATUS_SUCCESS);
    M().Wake();
    ASSERT_TRUE(RunUntilPoweredUp());
    EXPECT_TRUE(Dev().State().fpga.configured);
    EXPECT_TRUE(ReportsFlow());
    {
        ControlClient panel;
        EXPECT_EQ(panel.Send(IOCTL_PANEL_GET_STATUS, {}, sizeof(DeviceStatus)).error, 0u);
    }
    ExpectRemovedClean();
}

TEST_F(DevicePowerTest, AStartedDeviceRefusesTheQueryStop) {
    const plat::PnpIrpResult result = plat::PnpSendIrp(M().DevicePdo(), IRP_MN_QUERY_STOP_DEVICE);
    EXPECT_EQ(result.status, STATUS_DEVICE_BUSY);
    if (NT_SUCCESS(result.status)) plat::PnpSendIrp(M().DevicePdo(), IRP_MN_CANCEL_STOP_DEVICE);
    EXPECT_TRUE(ReportsFlow());
    ExpectRemovedClean();
}

// The bus driver's answer to the capabilities, replaced for the test: the status it is told and no
// SurpriseRemovalOK of its own.
struct BusCapabilities {
    static inline PDRIVER_DISPATCH original = nullptr;
    static inline NTSTATUS status = STATUS_SUCCESS;
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MinorFunction != IRP_MN_QUERY_CAPABILITIES) return original(device, irp);
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
};

TEST_F(DevicePowerTest, CapabilitiesGainSurpriseRemovalOkUnlessVersionZeroOrTheBusFails) {
    PDRIVER_OBJECT bus = M().DevicePdo()->DriverObject;
    BusCapabilities::original = bus->MajorFunction[IRP_MJ_PNP];
    bus->MajorFunction[IRP_MJ_PNP] = BusCapabilities::Dispatch;
    struct Case {
        const char* name;
        USHORT version;
        NTSTATUS bus;
        bool surpriseRemovalOk;
    };
    const Case cases[] = {
        {"version 1", 1, STATUS_SUCCESS, true},
        {"version 0, passed through", 0, STATUS_SUCCESS, false},
        {"the bus fails", 1, STATUS_UNSUCCESSFUL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusCapabilities::status = c.bus;
        DEVICE_CAPABILITIES caps{};
        caps.Size = sizeof caps;
        caps.Version = c.version;
        const plat::PnpIrpResult result = plat::PnpSendIrp(
            M().DevicePdo(), IRP_MN_QUERY_CAPABILITIES,
            [&](IO_STACK_LOCATION& s) { s.Parameters.DeviceCapabilities.Capabilities = &caps; });
        EXPECT_EQ(result.status, c.bus);
        EXPECT_EQ(caps.SurpriseRemovalOK, c.surpriseRemovalOk ? 1u : 0u);
    }
    bus->MajorFunction[IRP_MJ_PNP] = BusCapabilities::original;
    ExpectRemovedClean();
}

}  // namespace
}  // namespace dx610::test
