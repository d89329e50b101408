// The device's start end to end: configuration, FPGA download, MIDI-only mode, the child device and
// unit numbers, as the model on the USB bus sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "device-data/fpga/fpga_image.h"
#include "platform/kernel/pnp_driver_database.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/usb/usb_bus.h"
#include "sim/dx610_descriptors.h"
#include "tests/dx610/dx610_fixture.h"
#include "tests/support/hooked_device.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr ULONG kDriverTag = plat::PoolTag("Wdm ");

class StartTest : public Dx610Test {};

TEST_F(StartTest, ConfiguresTheFpgaWithTheImageAfterTheZeroPreambleInChunksOfTheMaximumTransfer) {
    sim::Machine& machine = BootWith({});
    sim::DeviceState state = machine.Device().State();
    EXPECT_EQ(state.configuration, sim::DX610_CONFIGURATION);
    EXPECT_EQ(state.alternateSetting, sim::ALT_AUDIO);
    EXPECT_TRUE(state.fpga.configured);
    EXPECT_EQ(state.fpga.preambleBytes, 70u);
    EXPECT_EQ(state.fpga.imageBytes, FPGA_IMAGE_SIZE);
    EXPECT_EQ(state.fpga.bytesReceived, 70u + FPGA_IMAGE_SIZE);
    EXPECT_EQ(state.fpga.lastError, sim::FpgaError::None);

    // 64 and 6 zero bytes, then the image in chunks of the stack's default 4,096 bytes.
    std::vector<size_t> chunks;
    for (const sim::FpgaTransfer& t : machine.Device().FpgaTransfers()) chunks.push_back(t.bytes);
    std::vector<size_t> expected{64, 6};
    for (int i = 0; i < 10; ++i) expected.push_back(4096);
    expected.push_back(FPGA_IMAGE_SIZE - 10 * 4096);
    EXPECT_EQ(chunks, expected);
}

TEST_F(StartTest, MidiOnlyModeSelectsAlternateSettingZeroAndStillStarts) {
    sim::Machine& machine = BootWith({RegistrySetting::Dword("MidiOnlyMode", 1)});
    sim::DeviceState state = machine.Device().State();
    EXPECT_EQ(state.alternateSetting, sim::ALT_MIDI_ONLY);
    EXPECT_TRUE(state.fpga.configured);
    Dx610DeviceProbe probe = Probe();
    EXPECT_EQ(probe.audioMode, 0u);
    EXPECT_TRUE(probe.hasSurface);
    EXPECT_TRUE(probe.registerWritePool);
    EXPECT_TRUE(probe.settingsWriterRunning);
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(machine.DevicePdo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::Started);
}

TEST_F(StartTest, NoWdmMakesNoChildDevice) {
    struct Case {
        std::vector<RegistrySetting> settings;
        bool child;
    };
    const Case cases[] = {
        {{}, true},
        {{RegistrySetting::Dword("NoWdm", 0)}, true},
        {{RegistrySetting::Dword("NoWdm", 1)}, false},
    };
    for (const Case& c : cases) {
        BootWith(c.settings);
        EXPECT_EQ(Probe().hasChild, c.child ? 1u : 0u);
        EXPECT_EQ(DriverDeviceObjects(), c.child ? 2u : 1u);
        ShutDown();
    }
}

TEST_F(StartTest, ASecondDeviceGetsUnitOne) {
    sim::Machine& machine = BootWith({});
    ASSERT_NE(Fdo(0), nullptr);
    EXPECT_EQ(Fdo(1), nullptr);
    size_t second = machine.AddDevice();
    ASSERT_NE(Fdo(1), nullptr);
    EXPECT_EQ(Probe(1).unit, 1u);
    EXPECT_EQ(Probe(0).unit, 0u);
    EXPECT_TRUE(machine.Device(second).State().fpga.configured);
    EXPECT_EQ(Fdo(1)->DeviceType, FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(Fdo(1)->Flags & (DO_POWER_PAGABLE | DO_DIRECT_IO | DO_DEVICE_INITIALIZING),
              DO_POWER_PAGABLE | DO_DIRECT_IO);
}

// The construction fails when the control interface cannot be registered; that device uses no unit.
TEST_F(StartTest, AFailedAddDeviceUsesNoUnitNumber) {
    sim::Machine& machine = BootWith({});
    plat::PoolFailTag(plat::PoolTag("IoIf"), 1);
    size_t failed = machine.AddDevice();
    plat::PoolClearFailures();
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(machine.DevicePdo(failed));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::NoDriver);
    EXPECT_EQ(Fdo(1), nullptr);
    machine.AddDevice();
    ASSERT_NE(Fdo(1), nullptr);
    EXPECT_EQ(Probe(1).unit, 1u);
}

// The surface state is the first thing the start makes after the configuration selection; without it
// the start fails and nothing else is made, not even the FPGA download. Twice: the second load of the
// module must begin with fresh statics, its trace prefix among them.
TEST_F(StartTest, WithoutMemoryForTheSurfaceStateTheStartFailsHavingMadeNothing) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HookedDx610 hooked;
        sim::MachineOptions options;
        options.plugDevice = false;
        BootWith({}, options);
        hooked.onSetInterface = [](uint8_t, uint8_t) { plat::PoolFailTag(kDriverTag, 1); };
        plat::usb::UsbPort* port = plat::usb::AddUsbHostController();
        plat::PnpEnumerateRoot();
        plat::usb::PlugUsbDevice(port, &hooked);
        plat::PnpWaitIdle();

        std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(plat::usb::UsbDevicePdo(port));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->state, plat::PnpState::StartFailed);
        EXPECT_EQ(info->problem, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(hooked.Model().State().configuration, sim::DX610_CONFIGURATION);
        EXPECT_TRUE(hooked.Model().FpgaTransfers().empty());
        EXPECT_TRUE(hooked.Model().RegisterTransfers().empty());
        // The failed start was followed by the removal of the stack; the driver went with it.
        EXPECT_FALSE(DriverLoaded());
        EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
        bool traced = false;
        for (const std::string& line : M().TraceLines())
            traced |= line.rfind("DX-610 : ", 0) == 0 && line.find("surface state") != std::string::npos;
        EXPECT_TRUE(traced);
        ShutDown();  // while the hooked device still exists
    }
}

// A start that fails in its resource step (no memory for the first capture transfer, right after the
// FPGA download) has made its surface state, pools and settings writer all the same: the removal that
// follows the failed start stops the thread and frees everything, and the driver unloads.
TEST_F(StartTest, AStartThatFailedInItsResourceStepIsTornDownByTheRemoval) {
    HookedDx610 hooked;
    sim::MachineOptions options;
    options.plugDevice = false;
    BootWith({}, options);
    bool armed = false;
    hooked.onBulkOut = [&](uint8_t, const plat::usb::TransferOutcome&) {
        if (armed || !hooked.Model().State().fpga.configured) return;
        armed = true;
        plat::PoolFailTag(kDriverTag, 1);
    };
    plat::usb::UsbPort* port = plat::usb::AddUsbHostController();
    plat::PnpEnumerateRoot();
    plat::usb::PlugUsbDevice(port, &hooked);
    plat::PnpWaitIdle();
    plat::PoolClearFailures();

    ASSERT_TRUE(armed);
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(plat::usb::UsbDevicePdo(port));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::StartFailed);
    EXPECT_EQ(info->problem, STATUS_INSUFFICIENT_RESOURCES);
    bool traced = false;
    for (const std::string& line : M().TraceLines()) traced |= line.find("start failed") != std::string::npos;
    EXPECT_TRUE(traced) << "the start got past its surface state";
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u) << plat::PoolLeakReport();
    ShutDown();  // while the hooked device still exists
}

TEST_F(StartTest, RemovalAndUnloadLeaveNoPoolOfTheDriver) {
    sim::Machine& machine = BootWith({});
    EXPECT_GT(plat::PoolOutstandingCount(kDriverTag), 0u);
    machine.Unplug();
    plat::PnpWaitIdle();
    EXPECT_EQ(Fdo(0), nullptr);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
}

// Plugged in again and again on its port, the device is the one instance, and the registry holds no
// more keys than after its first start.
TEST_F(StartTest, ADevicePluggedInAgainOnItsPortIsTheSameInstanceWithTheSameKeys) {
    sim::Machine& machine = BootWith({});
    const std::u16string instance = plat::PnpInstancePath(machine.DevicePdo());
    ASSERT_FALSE(instance.empty());
    const size_t keys = plat::RegistryExportKey(plat::kEnumKey).size();
    for (int plug = 0; plug < 3; ++plug) {
        machine.Unplug();
        plat::PnpWaitIdle();
        ASSERT_EQ(Fdo(), nullptr);
        machine.PlugNewDevice();
        ASSERT_TRUE(machine.RunUntil([&] { return Fdo() != nullptr; }, 2s));
        EXPECT_EQ(plat::PnpInstancePath(machine.DevicePdo()), instance);
        EXPECT_EQ(plat::RegistryExportKey(plat::kEnumKey).size(), keys);
    }
}

}  // namespace
}  // namespace dx610::test
