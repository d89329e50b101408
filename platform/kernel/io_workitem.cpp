#include "platform/kernel/io_workitem.h"

#include <map>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"

struct IO_WORKITEM {
    WORK_QUEUE_ITEM item;
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
};

namespace {

constexpr ULONG kWorkItemTag = plat::PoolTag("IoWk");

struct Busy {
    plat::HostMutex lock;
    std::map<PDRIVER_OBJECT, LONG> items;  // queued or running, by driver
};

Busy& Drivers() {
    static Busy busy;
    return busy;
}

void Count(PDRIVER_OBJECT driver, LONG delta) {
    std::lock_guard<plat::HostMutex> guard(Drivers().lock);
    LONG& n = Drivers().items[driver];
    n += delta;
    if (n == 0) Drivers().items.erase(driver);
}

// The item may be freed by its routine: what is needed after it is taken before.
void RunItem(PVOID parameter) {
    auto* item = static_cast<PIO_WORKITEM>(parameter);
    PDEVICE_OBJECT device = item->device;
    PDRIVER_OBJECT driver = device->DriverObject;
    {
        plat::CodeCall call(reinterpret_cast<const void*>(item->routine));
        item->routine(device, item->context);
    }
    Count(driver, -1);
    ObDereferenceObject(device);
}

}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
    auto* item = static_cast<PIO_WORKITEM>(plat::PoolAllocateForCaller(
        NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag, __builtin_return_address(0)));
    if (!item) return nullptr;
    *item = IO_WORKITEM{{}, deviceObject, nullptr, nullptr};
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) {
    ExFreePoolWithTag(item, kWorkItemTag);
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType,
                     PVOID context) {
    item->routine = routine;
    item->context = context;
    ObReferenceObject(item->device);
    Count(item->device->DriverObject, 1);
    ExInitializeWorkItem(&item->item, RunItem, item);
    ExQueueWorkItem(&item->item, queueType);
}

namespace plat {

void IoWaitForDriverWorkItems(PDRIVER_OBJECT driver) {
    for (;;) {
        {
            std::lock_guard<plat::HostMutex> guard(Drivers().lock);
            if (Drivers().items.find(driver) == Drivers().items.end()) return;
        }
        LARGE_INTEGER interval;
        interval.QuadPart = -10;  // 1 us of virtual time: the worker finishes while this thread waits
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

}  // namespace plat
