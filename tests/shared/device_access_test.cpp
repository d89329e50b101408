// Finding and opening the control device from a user process, as both user-mode deliverables do: the
// member index, the error codes, the process-wide handle a new open replaces, and the set senders'
// test of it.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32/user_process.h"
#include "shared/control_codes.h"
#include "shared/control_interface.h"
#include "shared/device_access.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
using plat::win32::UserProcess;

class DeviceAccessTest : public plat::test::MachineTest {
  protected:
    // The control handle is a process-wide variable, so a test that ends with it open would hand
    // it on to the next one. It is closed before the base class takes down the machine it belongs
    // to.
    void TearDown() override {
        CloseControlDevice();
        MachineTest::TearDown();
    }
    // Until the driver has enabled its control interface.
    void BootAndWaitForDevice() {
        Boot();
        UserProcess probe("probe.exe");
        auto in = probe.Enter();
        // Each try closes the handle it got, so the wait leaves no handle behind to disturb the
        // counts taken later.
        ASSERT_TRUE(M().RunUntil(
            [] {
                DWORD error = 0;
                HANDLE h = OpenDeviceInterface(ControlInterfaceClassGuid, 0, &error);
                if (h == INVALID_HANDLE_VALUE) return false;
                CloseHandle(h);
                return true;
            },
            5s));
    }
};

TEST_F(DeviceAccessTest, WithoutTheDeviceTheOpenFailsWith259AndTheSendersSendNothing) {
    sim::MachineOptions options;
    options.plugDevice = false;
    Boot(options);
    UserProcess process("panel.exe");
    auto in = process.Enter();
    DWORD error = 0;
    // With no device plugged in, even member 0 is past the end of the enumeration, hence the "no
    // more items" code and not an open error.
    EXPECT_EQ(OpenDeviceInterface(ControlInterfaceClassGuid, 0, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(IoctlSetValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, 1), FALSE) << "before any open";
    // The two opens report failure differently: the lower one with INVALID_HANDLE_VALUE, this one
    // with nullptr, which is also the value g_hDevice has when nothing is open.
    EXPECT_EQ(OpenControlDevice(), nullptr);
    EXPECT_EQ(g_hDevice, nullptr) << "a failed open leaves no INVALID_HANDLE_VALUE for the senders to use";
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), FALSE);
    EXPECT_EQ(process.HandleCount(), 0u);
}

TEST_F(DeviceAccessTest, MemberZeroOpensAndANewOpenClosesTheHandleItReplaces) {
    BootAndWaitForDevice();
    UserProcess process("panel.exe");
    auto in = process.Enter();
    DWORD error = 0;
    // One device gives one member, so index 1 already lies past the end while index 0 opens.
    EXPECT_EQ(OpenDeviceInterface(ControlInterfaceClassGuid, 1, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
    HANDLE first = OpenControlDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(process.HandleCount(), 1u);
    // Both opens reach the same member. The count staying at 1 shows that the first handle was
    // closed, and the sends below that the new one works.
    HANDLE second = OpenControlDevice();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_hDevice, second);
    EXPECT_EQ(process.HandleCount(), 1u) << "the replaced handle was closed";
    EXPECT_EQ(IoctlSetValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, 1), TRUE);
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), TRUE);
    CloseControlDevice();
    EXPECT_EQ(g_hDevice, nullptr);
    EXPECT_EQ(process.HandleCount(), 0u);
}

}  // namespace
