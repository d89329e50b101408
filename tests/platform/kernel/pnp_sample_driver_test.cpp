// The sample driver's whole PnP life on the simulated machine: loaded from its module for a root
// device, added and started, opened and asked by a user-mode caller, stopped, surprise-removed and
// removed, and unloaded with nothing left.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "tests/platform/kernel/pnp_sample_fixture.h"
#include "tests/support/module_exports.h"

using namespace std::chrono_literals;

namespace {

class PnpSampleTest : public plat::test::SampleDriverTest {
  protected:
    // A request sent from a thread of its own, so that the test can go on while it waits.
    struct Background {
        PETHREAD thread = nullptr;
        NTSTATUS status = STATUS_PENDING;
    };
    void Send(Background& request, HANDLE handle, ULONG code) {
        request.thread = plat::StartThread("client", nullptr, [this, &request, handle, code] {
            char buffer[4] = "abc";
            request.status = Control(handle, code, buffer, 3, buffer, 3);
        });
    }
    void Join(Background& request) {
        KeWaitForSingleObject(request.thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(request.thread);
    }
    // Whether every line comes after the one before it in the trace.
    bool TraceInOrder(const std::vector<std::string>& lines) {
        std::vector<std::string> trace = Trace();
        auto at = trace.begin();
        for (const std::string& line : lines) {
            at = std::find(at, trace.end(), line);
            if (at == trace.end()) return false;
        }
        return true;
    }
};

TEST_F(PnpSampleTest, LoadsAddsAndStartsTheDeviceAndEnablesItsInterface) {
    PDEVICE_OBJECT pdo = AddDevice();
    auto info = plat::PnpQueryDevice(pdo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::Started);
    EXPECT_EQ(info->instancePath, "ROOT\\SAMPLE\\0000");
    EXPECT_EQ(info->service, kService);
    EXPECT_TRUE(DriverLoaded());
    PDEVICE_OBJECT fdo = IoGetAttachedDevice(pdo);
    EXPECT_EQ(plat::IoDeviceName(fdo), u"\\Device\\Sample0");
    EXPECT_FALSE(fdo->Flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(
        Interfaces(),
        (std::vector<std::u16string>{u"\\??\\ROOT#SAMPLE#0000#{3C1D9E57-6B2A-4F0E-9A41-7D2C5E8B1F60}"}));
    EXPECT_TRUE(TraceInOrder({"driver entry", "parent started"}));

    // The interface's own registry key is real.
    std::vector<std::u16string> links = Interfaces();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, links[0].c_str());
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Marker");
    ULONG value = 7;
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_EQ(
        plat::RegistryGetDword("\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\"
                               "{3C1D9E57-6B2A-4F0E-9A41-7D2C5E8B1F60}\\##?#ROOT#SAMPLE#0000#"
                               "{3C1D9E57-6B2A-4F0E-9A41-7D2C5E8B1F60}\\#\\Device Parameters",
                               "Marker"),
        7u);

    EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    EXPECT_FALSE(InTree(pdo));
    EXPECT_FALSE(DriverLoaded());
    EXPECT_TRUE(Interfaces().empty());
    EXPECT_TRUE(TraceInOrder({"parent removed", "parent destroyed", "unload", "at unload"}));
}

// The module stays mapped from one load to the next (mapping it anew would leave the sanitizers'
// record of its globals behind at every load), and each load still finds its data as a fresh mapping
// has it: the unit count back at zero and the at-unload routine registered again.
TEST_F(PnpSampleTest, ALoadAfterAnUnloadStartsFromFreshDataWithoutMappingTheModuleAgain) {
    unsigned long long mapped = 0;
    for (int round = 0; round < 3; ++round) {
        PDEVICE_OBJECT pdo = AddDevice();
        ASSERT_EQ(StateOf(pdo), plat::PnpState::Started);
        EXPECT_EQ(plat::IoDeviceName(IoGetAttachedDevice(pdo)), u"\\Device\\Sample0");
        if (round == 0) mapped = plat::test::ObjectsMapped();
        EXPECT_EQ(plat::test::ObjectsMapped(), mapped) << "round " << round;
        plat::DebugTakeLines();
        EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
        EXPECT_FALSE(DriverLoaded());
        EXPECT_TRUE(TraceInOrder({"unload", "at unload"})) << "round " << round;
    }
}

using PnpSampleDeathTest = PnpSampleTest;

// The file stays mapped, but the code of a driver that is no longer loaded is out of reach, as it would
// be in a file unmapped: a call into it faults.
TEST_F(PnpSampleDeathTest, ACallIntoAnUnloadedDriverFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PDEVICE_OBJECT pdo = AddDevice();
    ASSERT_EQ(StateOf(pdo), plat::PnpState::Started);
    void* module = dlopen(DX610_SAMPLE_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
    dlclose(module);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    ASSERT_FALSE(DriverLoaded());
    // Its first instruction's byte is read rather than run: a call with no driver object faults anyway.
    const auto* code = reinterpret_cast<const volatile unsigned char*>(entry);
    EXPECT_DEATH((void)*code, "");
}

TEST_F(PnpSampleTest, OpensAndClosesThroughCreateCleanupAndClose) {
    AddDevice();
    HANDLE byInterface = OpenInterface();
    HANDLE byName = Open(u"\\Device\\Sample0");
    SampleStats stats = Stats(byInterface);
    EXPECT_EQ(stats.creates, 2u);
    EXPECT_EQ(stats.openHandles, 2u);
    EXPECT_EQ(stats.requestorMode, static_cast<uint32_t>(UserMode));
    EXPECT_EQ(stats.requestorProcessId, plat::PsProcessId(process_));
    Close(byName);
    stats = Stats(byInterface);
    EXPECT_EQ(stats.cleanups, 1u);
    EXPECT_EQ(stats.closes, 1u);
    EXPECT_EQ(stats.openHandles, 1u);
    Close(byInterface);
    EXPECT_TRUE(TraceInOrder({"parent close", "parent close"}));
}

TEST_F(PnpSampleTest, AnswersDeviceControlFromAUserModeCaller) {
    AddDevice();
    HANDLE handle = OpenInterface();
    char text[] = "kernel";
    char reply[8] = {};
    ULONG_PTR bytes = 0;
    EXPECT_EQ(Control(handle, IOCTL_SAMPLE_ECHO, text, 6, reply, sizeof reply, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(std::string(reply, 6), "lenrek");
    EXPECT_EQ(Control(handle, IOCTL_SAMPLE_ECHO, text, 6, reply, 2, &bytes), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(Control(handle, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr,
                      0, nullptr, 0),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Stats(handle).requestor32Bit, 0u);
    Close(handle);

    PEPROCESS wow = plat::PsCreateSimProcess("client32", true);
    HANDLE wowHandle = nullptr;
    ASSERT_EQ(plat::IoOpenDevice(wow, Interfaces()[0], GENERIC_READ, UserMode, &wowHandle), STATUS_SUCCESS);
    SampleStats stats{};
    ULONG_PTR got = 0;
    EXPECT_EQ(
        plat::IoDeviceControl(wow, wowHandle, IOCTL_SAMPLE_GET_STATS, nullptr, 0, &stats, sizeof stats, &got),
        STATUS_SUCCESS);
    EXPECT_EQ(got, sizeof stats);
    EXPECT_EQ(stats.requestor32Bit, 1u);
    EXPECT_EQ(stats.requestorProcessId, plat::PsProcessId(wow));
    plat::IoCloseFile(wow, wowHandle, UserMode);
    ObDereferenceObject(wow);
}

TEST_F(PnpSampleTest, CleanupCancelsTheWaitingRequestsOfItsOwnFile) {
    AddDevice();
    HANDLE first = OpenInterface(), second = OpenInterface();
    Background a, b;
    Send(a, first, IOCTL_SAMPLE_WAIT);
    Send(b, second, IOCTL_SAMPLE_WAIT);
    plat::RunFor(5ms);
    EXPECT_EQ(a.status, STATUS_PENDING);
    EXPECT_EQ(b.status, STATUS_PENDING);
    Close(first);
    Join(a);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    plat::RunFor(5ms);
    EXPECT_EQ(b.status, STATUS_PENDING);
    Close(second);
    Join(b);
    EXPECT_EQ(b.status, STATUS_CANCELLED);
}

TEST_F(PnpSampleTest, SurpriseRemovalWhileARequestIsHeldThenRemovalAfterTheLastClose) {
    SetParameter(SAMPLE_PARAMETER_STOP_WHILE_OPEN, 1);
    PDEVICE_OBJECT pdo = AddDevice();
    HANDLE handle = OpenInterface();
    ASSERT_EQ(plat::PnpStop(pdo), STATUS_SUCCESS);
    EXPECT_EQ(StateOf(pdo), plat::PnpState::Stopped);
    EXPECT_TRUE(Interfaces().empty());

    Background held;
    Send(held, handle, IOCTL_SAMPLE_ECHO);  // a stopped device holds it
    plat::RunFor(5ms);
    EXPECT_EQ(held.status, STATUS_PENDING);

    EXPECT_EQ(plat::PnpSurpriseRemove(pdo), STATUS_SUCCESS);
    Join(held);
    EXPECT_EQ(held.status, STATUS_DELETE_PENDING);
    EXPECT_EQ(StateOf(pdo), plat::PnpState::SurpriseRemoved);
    EXPECT_TRUE(DriverLoaded());  // the removal waits for the handle
    char buffer[1] = {};
    EXPECT_EQ(Control(handle, IOCTL_SAMPLE_ECHO, buffer, 1, buffer, 1), STATUS_DELETE_PENDING);

    Close(handle);
    plat::PnpWaitIdle();
    EXPECT_FALSE(InTree(pdo));
    EXPECT_FALSE(DriverLoaded());
    EXPECT_TRUE(TraceInOrder({"parent stopped", "parent surprise removal", "parent close", "parent removed",
                              "parent destroyed", "unload", "at unload"}));
}

TEST_F(PnpSampleTest, QueriesAreRefusedWhileAHandleIsOpen) {
    PDEVICE_OBJECT pdo = AddDevice();
    HANDLE handle = OpenInterface();
    EXPECT_EQ(plat::PnpStop(pdo), STATUS_DEVICE_BUSY);
    EXPECT_EQ(plat::PnpRemove(pdo), STATUS_DEVICE_BUSY);
    EXPECT_EQ(StateOf(pdo), plat::PnpState::Started);
    EXPECT_EQ(Interfaces().size(), 1u);
    EXPECT_EQ(Stats(handle).creates, 1u);  // still serving after the cancelled queries
    Close(handle);
    EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    EXPECT_FALSE(DriverLoaded());
}

TEST_F(PnpSampleTest, RemovalWithAHandleOpenKeepsTheDriverUntilTheLastClose) {
    SetParameter(SAMPLE_PARAMETER_STOP_WHILE_OPEN, 1);  // the query does not refuse for open handles
    PDEVICE_OBJECT pdo = AddDevice();
    HANDLE handle = OpenInterface();
    EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    EXPECT_FALSE(InTree(pdo));
    EXPECT_TRUE(DriverLoaded());
    char buffer[1] = {};
    EXPECT_EQ(Control(handle, IOCTL_SAMPLE_ECHO, buffer, 1, buffer, 1), STATUS_DELETE_PENDING);
    Close(handle);
    plat::PnpWaitIdle();
    EXPECT_FALSE(DriverLoaded());
    EXPECT_TRUE(TraceInOrder({"parent removed", "parent close", "parent destroyed", "unload"}));
}

TEST_F(PnpSampleTest, StoppedDeviceStartsAgainAndServesWhatItHeld) {
    SetParameter(SAMPLE_PARAMETER_STOP_WHILE_OPEN, 1);
    PDEVICE_OBJECT pdo = AddDevice();
    HANDLE handle = OpenInterface();
    ASSERT_EQ(plat::PnpStop(pdo), STATUS_SUCCESS);
    Background held;
    Send(held, handle, IOCTL_SAMPLE_ECHO);
    plat::RunFor(5ms);
    EXPECT_EQ(held.status, STATUS_PENDING);
    EXPECT_EQ(plat::PnpStart(pdo), STATUS_SUCCESS);
    Join(held);
    EXPECT_EQ(held.status, STATUS_SUCCESS);
    EXPECT_EQ(Stats(handle).starts, 2u);
    EXPECT_EQ(Interfaces().size(), 1u);
    Close(handle);
}

TEST_F(PnpSampleTest, ChildrenAreRemovedBeforeTheirParent) {
    SetParameter(SAMPLE_PARAMETER_CHILD, 1);
    for (bool surprise : {false, true}) {
        plat::DebugTakeLines();
        PDEVICE_OBJECT pdo = AddDevice();
        auto info = plat::PnpQueryDevice(pdo);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->children.size(), 1u);
        PDEVICE_OBJECT child = info->children[0];
        EXPECT_FALSE(child->Flags & DO_DEVICE_INITIALIZING);  // cleared by the add-device glue
        EXPECT_EQ(StateOf(child), plat::PnpState::Started);
        EXPECT_EQ(plat::PnpQueryDevice(child)->instancePath, "SAMPLE\\CHILD\\0000");
        EXPECT_EQ(Interfaces().size(), 2u);
        EXPECT_TRUE(TraceInOrder({"parent started", "child started"}));

        EXPECT_EQ(surprise ? plat::PnpSurpriseRemove(pdo) : plat::PnpRemove(pdo), STATUS_SUCCESS);
        EXPECT_FALSE(InTree(pdo));
        EXPECT_FALSE(DriverLoaded());
        if (surprise) {
            EXPECT_TRUE(TraceInOrder({"child surprise removal", "parent surprise removal"}));
        }
        EXPECT_TRUE(TraceInOrder(
            {"child removed", "child destroyed", "parent removed", "parent destroyed", "unload"}));
    }
}

// The PnP manager's own requests never fail for want of memory: a removal while every allocation
// fails still reaches the driver, which then unloads with nothing left.
TEST_F(PnpSampleTest, TheRemovalReachesTheDriverWhileAllocationsFail) {
    for (bool surprise : {false, true}) {
        plat::DebugTakeLines();
        PDEVICE_OBJECT pdo = AddDevice();
        plat::PoolFailEveryNth(1);
        EXPECT_EQ(surprise ? plat::PnpSurpriseRemove(pdo) : plat::PnpRemove(pdo), STATUS_SUCCESS);
        plat::PoolClearFailures();
        EXPECT_FALSE(InTree(pdo));
        EXPECT_FALSE(DriverLoaded());
        EXPECT_TRUE(TraceInOrder({"parent removed", "parent destroyed", "unload"}));
    }
}

TEST_F(PnpSampleTest, FailedStartTearsTheStackDownAndUnloadsTheDriver) {
    SetParameter(SAMPLE_PARAMETER_FAIL_START, 1);
    PDEVICE_OBJECT pdo = AddDevice();
    auto info = plat::PnpQueryDevice(pdo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::StartFailed);
    EXPECT_EQ(info->problem, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(IoGetAttachedDevice(pdo), pdo);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_TRUE(Interfaces().empty());
    EXPECT_TRUE(TraceInOrder({"parent start failed", "parent removed", "unload"}));

    SetParameter(SAMPLE_PARAMETER_FAIL_START, 0);
    EXPECT_EQ(plat::PnpStart(pdo), STATUS_SUCCESS);  // a new try loads the driver again
    EXPECT_EQ(StateOf(pdo), plat::PnpState::Started);
}

TEST_F(PnpSampleTest, DeviceWithoutADriverStaysWithoutOne) {
    PDEVICE_OBJECT pdo = plat::PnpAddRootDevice("*NOBODY");
    ObReferenceObject(pdo);
    held_.push_back(pdo);
    plat::PnpEnumerateRoot();
    auto info = plat::PnpQueryDevice(pdo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::NoDriver);
    EXPECT_EQ(info->instancePath, "ROOT\\NOBODY\\0000");
    EXPECT_TRUE(plat::LoadedDrivers().empty());
}

TEST_F(PnpSampleTest, PoolThatTheDriverLeavesIsReportedWhenItUnloads) {
    SetParameter(SAMPLE_PARAMETER_LEAK_ON_REMOVE, 1);
    PDEVICE_OBJECT pdo = AddDevice();
    EXPECT_EQ(plat::PnpRemove(pdo), STATUS_SUCCESS);
    EXPECT_TRUE(TookOneFinding("driver SampleDriver unloaded with 1 pool blocks"));
    std::optional<plat::RegistryValue> leaked = plat::RegistryGetValue(kParameters, "LeakedBlock");
    ASSERT_TRUE(leaked && leaked->data.size() == sizeof(ULONG64));
    ULONG64 address;
    std::memcpy(&address, leaked->data.data(), sizeof address);
    ExFreePool(reinterpret_cast<PVOID>(address));  // gives it back, so the test leaves nothing behind
}

}  // namespace
