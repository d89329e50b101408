// Work items that belong to a device object: the I/O manager holds the device, and so its driver, for
// as long as the routine runs, so a driver never unloads under a routine that is still returning.
#pragma once

#include "platform/kernel/io_types.h"
#include "platform/kernel/workqueue.h"

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using IO_WORKITEM_ROUTINE = void(PDEVICE_OBJECT deviceObject, PVOID context);
using PIO_WORKITEM_ROUTINE = IO_WORKITEM_ROUTINE*;

// Non-paged; null on failure. Up to DISPATCH_LEVEL.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
// Also from inside the item's own routine.
void IoFreeWorkItem(PIO_WORKITEM item);
// Up to DISPATCH_LEVEL; the item must not be queued again before its routine has started.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType,
                     PVOID context);

namespace plat {
// Waits, in virtual time, until no work item of the driver's devices is queued or running. PASSIVE_LEVEL.
void IoWaitForDriverWorkItems(PDRIVER_OBJECT driver);
}  // namespace plat
