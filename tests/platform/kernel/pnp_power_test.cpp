// The machine's sleep and wake with the sample driver: the order of the system power requests, the
// vetoes that keep the machine awake, and the requests that wait for the device to be powered again.
#include <algorithm>

#include "platform/kernel/power_manager.h"
#include "tests/platform/kernel/pnp_sample_fixture.h"

namespace {

class PnpPowerTest : public plat::test::SampleDriverTest {
  protected:
    PDEVICE_OBJECT Fdo(PDEVICE_OBJECT pdo) { return IoGetAttachedDevice(pdo); }
    size_t TraceCount(const std::string& line) {
        std::vector<std::string> trace = Trace();
        return static_cast<size_t>(std::count(trace.begin(), trace.end(), line));
    }
    std::vector<std::string> PowerTrace() {
        std::vector<std::string> lines;
        for (const std::string& line : Trace())
            if (line.find("sleep") != std::string::npos || line.find("power up") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(PnpPowerTest, SleepGoesChildrenFirstAndWakeParentsFirst) {
    SetParameter(SAMPLE_PARAMETER_CHILD, 1);
    SetParameter(SAMPLE_PARAMETER_POWER_UP_ON_WAKE, 1);
    PDEVICE_OBJECT pdo = AddDevice();
    PDEVICE_OBJECT child = plat::PnpQueryDevice(pdo)->children.at(0);

    ASSERT_EQ(plat::PowerSleep(), STATUS_SUCCESS);
    EXPECT_EQ(plat::PowerSystemState(), PowerSystemSleeping3);
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(pdo)), PowerDeviceD3);
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(child)), PowerDeviceD3);
    EXPECT_EQ(plat::PowerSleep(), STATUS_INVALID_DEVICE_STATE);  // asleep already

    plat::PowerWake();
    EXPECT_EQ(plat::PowerSystemState(), PowerSystemWorking);
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(pdo)), PowerDeviceD0);
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(child)), PowerDeviceD0);
    EXPECT_EQ(PowerTrace(),
              (std::vector<std::string>{"child sleep", "parent sleep", "parent power up", "child power up"}));
}

struct VetoCase {
    const char* why;
    bool vetoParameter;
    bool handleOpen;
};

TEST_F(PnpPowerTest, ARefusedQueryKeepsTheMachineAwake) {
    const VetoCase cases[] = {{"the driver refuses", true, false}, {"a handle is open", false, true}};
    for (const VetoCase& c : cases) {
        SetParameter(SAMPLE_PARAMETER_VETO_SLEEP, c.vetoParameter ? 1 : 0);
        PDEVICE_OBJECT pdo = AddDevice();
        HANDLE handle = c.handleOpen ? OpenInterface() : nullptr;
        EXPECT_EQ(plat::PowerSleep(), STATUS_DEVICE_BUSY) << c.why;
        EXPECT_EQ(plat::PowerSystemState(), PowerSystemWorking) << c.why;
        EXPECT_EQ(plat::PoDevicePowerState(Fdo(pdo)), PowerDeviceD0) << c.why;
        EXPECT_EQ(TraceCount("parent sleep"), 0u) << c.why;
        if (handle) Close(handle);
        EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    }
    SetParameter(SAMPLE_PARAMETER_VETO_SLEEP, 0);
    AddDevice();
    EXPECT_EQ(plat::PowerSleep(), STATUS_SUCCESS);  // nothing refuses now
    plat::PowerWake();
}

TEST_F(PnpPowerTest, RequestsWhileAsleepWaitForTheWakeAndPowerTheDeviceUp) {
    PDEVICE_OBJECT pdo = AddDevice();  // powers up on demand only
    ASSERT_EQ(plat::PowerSleep(), STATUS_SUCCESS);

    // A kernel-mode request to the sleeping device is held: nothing may power it up now.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    char text[] = "ab";
    char reply[2] = {};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_SAMPLE_ECHO, top, text, 2, reply, 2, FALSE, &done, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(top, irp), STATUS_PENDING);
    EXPECT_EQ(KeReadStateEvent(&done), 0);

    plat::PowerWake();  // the waiting request brings the device back
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(std::string(reply, 2), "ba");
    EXPECT_EQ(TraceCount("parent power up"), 1u);
    ObDereferenceObject(top);

    // With nothing waiting, the wake leaves the device in D3 until someone opens it.
    ASSERT_EQ(plat::PowerSleep(), STATUS_SUCCESS);
    plat::PowerWake();
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(pdo)), PowerDeviceD3);
    EXPECT_EQ(TraceCount("parent power up"), 1u);
    HANDLE handle = OpenInterface();
    EXPECT_EQ(plat::PoDevicePowerState(Fdo(pdo)), PowerDeviceD0);
    EXPECT_EQ(TraceCount("parent power up"), 2u);
    SampleStats stats = Stats(handle);
    EXPECT_EQ(stats.sleeps, 2u);
    EXPECT_EQ(stats.powerUps, 2u);
    Close(handle);
}

}  // namespace
