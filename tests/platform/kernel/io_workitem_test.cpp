// Work items of a device object: the routine runs on a worker with the device and its context, the
// device stays referenced until the routine has returned, and a driver's unload waits for that.
#include "platform/kernel/io_workitem.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "tests/platform/kernel/io_fixture.h"

namespace {

using namespace std::chrono_literals;

struct RoutineRun {
    KEVENT started;
    PDEVICE_OBJECT device = nullptr;
    PVOID context = nullptr;
    bool returned = false;
};

// Signals its waiter first and returns 5 ms later, as a routine that wakes the one it hands over to.
void SlowRoutine(PDEVICE_OBJECT device, PVOID context) {
    auto* run = static_cast<RoutineRun*>(context);
    run->device = device;
    run->context = context;
    KeSetEvent(&run->started, IO_NO_INCREMENT, FALSE);
    plat::RunFor(5ms);
    run->returned = true;
}

class IoWorkItemTest : public plat::test::IoTest {};

TEST_F(IoWorkItemTest, TheDeviceStaysHeldUntilTheRoutineHasReturned) {
    PDEVICE_OBJECT device = CreateDevice();
    ASSERT_NE(device, nullptr);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    RoutineRun run;
    KeInitializeEvent(&run.started, NotificationEvent, FALSE);
    const LONG before = plat::ObGetReferenceCount(device);
    IoQueueWorkItem(item, SlowRoutine, DelayedWorkQueue, &run);
    KeWaitForSingleObject(&run.started, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(run.device, device);
    EXPECT_EQ(run.context, &run);
    EXPECT_EQ(plat::ObGetReferenceCount(device), before + 1);
    EXPECT_FALSE(run.returned);

    plat::IoWaitForDriverWorkItems(driver_);
    EXPECT_TRUE(run.returned) << "the wait ended while the routine still ran";
    EXPECT_EQ(plat::ObGetReferenceCount(device), before);
    IoFreeWorkItem(item);
}

}  // namespace
