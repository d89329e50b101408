// A work item that runs for an owner: its routine runs the callback with the item and its owner, at
// PASSIVE_LEVEL on a system worker thread. It is the I/O manager's kind, which holds the device object
// until the routine has returned, so the driver cannot unload under a routine that signalled its
// waiter and is still on its way out.
#pragma once

#include "platform/kernel/io_workitem.h"

template <class Owner>
struct OwnedWorkItem {
    using Callback = void (*)(OwnedWorkItem& item, Owner& owner);

    PIO_WORKITEM item;  // routine RunOwnedWorkItem, context this record
    Callback callback;  // queueing is allowed only while it is set
    Owner* owner;
};

// The item is made for deviceObject, which it holds while its routine runs. STATUS_INSUFFICIENT_RESOURCES
// when the I/O work item cannot be made. Up to DISPATCH_LEVEL.
template <class Owner>
NTSTATUS InitializeOwnedWorkItem(OwnedWorkItem<Owner>& work, PDEVICE_OBJECT deviceObject, Owner& owner,
                                 typename OwnedWorkItem<Owner>::Callback callback) {
    work.item = IoAllocateWorkItem(deviceObject);
    work.callback = work.item ? callback : nullptr;
    work.owner = &owner;
    return work.item ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Also from inside its callback.
template <class Owner>
void DestroyOwnedWorkItem(OwnedWorkItem<Owner>& work) {
    if (work.item) IoFreeWorkItem(work.item);
    work.item = nullptr;
    work.callback = nullptr;
}

template <class Owner>
void RunOwnedWorkItem(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<OwnedWorkItem<Owner>*>(context);
    work->callback(*work, *work->owner);
}

// On the delayed work queue; false (nothing queued) while the item has no callback. Up to DISPATCH_LEVEL.
template <class Owner>
bool QueueOwnedWorkItem(OwnedWorkItem<Owner>& work) {
    if (!work.callback) return false;
    IoQueueWorkItem(work.item, RunOwnedWorkItem<Owner>, DelayedWorkQueue, &work);
    return true;
}
