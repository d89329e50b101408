// Requests a device holds until it can serve them (before its start, while stopped or powered down),
// each with a cancel routine so that a cancelled request leaves the queue at once. Held requests do
// not count as in flight: their owner left them when they were held and enters them again when they
// are taken out.
#pragma once

#include "platform/kernel/io_irp.h"
#include "platform/kernel/spinlock.h"

class HeldIrpQueue {
  public:
    HeldIrpQueue();
    HeldIrpQueue(const HeldIrpQueue&) = delete;
    HeldIrpQueue& operator=(const HeldIrpQueue&) = delete;

    // Marks the request pending and keeps it; returns STATUS_PENDING (a request cancelled already is
    // completed with STATUS_CANCELLED instead).
    NTSTATUS Hold(PIRP irp);
    // The oldest request, no longer cancellable; null when none is left.
    PIRP Take();
    void CompleteAll(NTSTATUS status);
    // Completes the requests of the file object with STATUS_CANCELLED (its clean-up).
    void CleanUp(PFILE_OBJECT fileObject);
    ULONG Count();
    bool IsEmpty() { return Count() == 0; }

  private:
    static void CancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
    static void Complete(PIRP irp, NTSTATUS status);

    KSPIN_LOCK m_lock;
    LIST_ENTRY m_requests GUARDED_BY(m_lock);
    ULONG m_count GUARDED_BY(m_lock) = 0;
};
