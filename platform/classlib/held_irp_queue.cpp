#include "platform/classlib/held_irp_queue.h"

HeldIrpQueue::HeldIrpQueue() {
    KeInitializeSpinLock(&m_lock);
    InitializeListHead(&m_requests);
}

void HeldIrpQueue::Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS HeldIrpQueue::Hold(PIRP irp) {
    // CancelRoutine finds its queue here, so this is stored before the routine is set.
    irp->Tail.Overlay.DriverContext[0] = this;
    // Marked before the request can be seen by others, which may complete it as soon as the lock
    // is free.
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    IoSetCancelRoutine(irp, CancelRoutine);
    // The request may have been cancelled before the routine was set. If the swap returns null,
    // CancelRoutine has already been called and is waiting for the lock, so the request is
    // inserted for it to remove.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&m_lock, irql);
        Complete(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    InsertTailList(&m_requests, &irp->Tail.Overlay.ListEntry);
    ++m_count;
    KeReleaseSpinLock(&m_lock, irql);
    return STATUS_PENDING;
}

PIRP HeldIrpQueue::Take() {
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    while (!IsListEmpty(&m_requests)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&m_requests), IRP, Tail.Overlay.ListEntry);
        --m_count;
        // A request whose cancel routine is already on its way is left to it.
        if (IoSetCancelRoutine(irp, nullptr)) {
            KeReleaseSpinLock(&m_lock, irql);
            return irp;
        }
    }
    KeReleaseSpinLock(&m_lock, irql);
    return nullptr;
}

void HeldIrpQueue::CompleteAll(NTSTATUS status) {
    while (PIRP irp = Take()) Complete(irp, status);
}

void HeldIrpQueue::CleanUp(PFILE_OBJECT fileObject) {
    LIST_ENTRY cancelled;
    InitializeListHead(&cancelled);
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    for (PLIST_ENTRY e = m_requests.Flink; e != &m_requests;) {
        PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
        e = e->Flink;
        if (IoGetCurrentIrpStackLocation(irp)->FileObject != fileObject || !IoSetCancelRoutine(irp, nullptr))
            continue;
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        --m_count;
        InsertTailList(&cancelled, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&m_lock, irql);
    while (!IsListEmpty(&cancelled))
        Complete(CONTAINING_RECORD(RemoveHeadList(&cancelled), IRP, Tail.Overlay.ListEntry),
                 STATUS_CANCELLED);
}

ULONG HeldIrpQueue::Count() {
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    ULONG count = m_count;
    KeReleaseSpinLock(&m_lock, irql);
    return count;
}

void HeldIrpQueue::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    // The I/O manager calls this with the system-wide cancel lock held; it is released at once, as
    // the queue relies on its own lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* queue = static_cast<HeldIrpQueue*>(irp->Tail.Overlay.DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(&queue->m_lock, &irql);
    PLIST_ENTRY entry = &irp->Tail.Overlay.ListEntry;
    if (entry->Flink != entry) {  // still queued (Take and CleanUp leave a taken entry linked to itself)
        RemoveEntryList(entry);
        --queue->m_count;
    }
    KeReleaseSpinLock(&queue->m_lock, irql);
    Complete(irp, STATUS_CANCELLED);
}
