/*
 * Queues a MIDI pin's stream requests and feeds them to the miniport's stream, writes for a render
 * pin and reads for a capture pin. A write's bytes are copied, queued and offered by Pump, which
 * asks a delayed work item to try again when the stream takes nothing. Reads wait in a cancellable
 * queue until ServiceReads fills them. Writes and state changes share an event used as a lock,
 * while reads have a spin lock. Finished requests are gathered under the lock and completed after
 * it is released. Close ends both queues and waits for the retry before telling the owner.
 */
#include "platform/portcls/pc_midi_pin.h"

#include <cstddef>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/io_irp.h"
#include "platform/portcls/pc_stream_header.h"

namespace plat::pc {
namespace {

constexpr ULONG kMaxTransfer = 0x10000;
constexpr LONGLONG kRetryDelay = -10'000;  // 1 ms, relative

// A request's first stream header, as the port's reader checked it.
NTSTATUS TakeHeader(PIRP irp, KSSTREAM_HEADER* header, bool reading) {
    // The result is copied out only on success; on failure the caller's header stays unset and
    // must not be read.
    PcStreamHeaders taken;
    const NTSTATUS status = TakeStreamHeaders(irp, reading, kMaxTransfer, &taken);
    if (NT_SUCCESS(status)) *header = taken.headers[0];
    return status;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// What a waiting request keeps in its driver context.
struct WriteContext {
    // Points just behind this struct in the same allocation, so a single free ends both.
    UCHAR* buffer;
    ULONG length;
    // How many bytes the stream has taken so far. It stays at or below length, and the write is
    // finished when the two are equal.
    ULONG offset;
};
// Slot 0 holds this context for a write but the data pointer for a read. A read also keeps its pin
// in slot 1, the bytes filled in slot 2 and its extent in slot 3.
WriteContext* WriteOf(PIRP irp) {
    return static_cast<WriteContext*>(irp->Tail.Overlay.DriverContext[0]);
}
MidiPin* PinOf(PIRP irp) {
    return static_cast<MidiPin*>(irp->Tail.Overlay.DriverContext[1]);
}
// A waiting read's buffer as its header was checked: the caller's header is not read again.
UCHAR* ReadDataOf(PIRP irp) {
    return static_cast<UCHAR*>(irp->Tail.Overlay.DriverContext[0]);
}
ULONG ReadExtentOf(PIRP irp) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[3]));
}
ULONG FilledOf(PIRP irp) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[2]));
}
void SetFilled(PIRP irp, ULONG filled) {
    irp->Tail.Overlay.DriverContext[2] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(filled));
}

void CompleteWrite(PIRP irp, NTSTATUS status) {
    WriteContext* write = WriteOf(irp);
    // Freed before the completion, because the IRP that leads to the context may not be used
    // afterwards.
    ExFreePoolWithTag(write, PC_POOL_TAG);
    irp->IoStatus.Information =
        NT_SUCCESS(status) ? IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength
                           : 0;
    Complete(irp, status);
}

// The read's header in the caller's buffer learns how much it got.
void CompleteRead(PIRP irp, NTSTATUS status) {
    const ULONG used = FilledOf(irp);
    std::memcpy(static_cast<UCHAR*>(irp->UserBuffer) + offsetof(KSSTREAM_HEADER, DataUsed), &used,
                sizeof(used));
    irp->IoStatus.Information = sizeof(KSSTREAM_HEADER);
    Complete(irp, status);
}

}  // namespace

MidiPin::MidiPin(MidiPinOwner* owner, PDEVICE_OBJECT fdo, PMINIPORTMIDISTREAM stream, PSERVICEGROUP group,
                 BOOLEAN capture)
    : m_owner(owner), m_fdo(fdo), m_stream(stream), m_group(group), m_capture(capture) {
    // Starts signalled, which means the lock is free. A synchronization event lets one waiter
    // through per signal.
    KeInitializeEvent(&m_writeLock, SynchronizationEvent, TRUE);
    // Starts signalled, so Close doesn't wait when no retry was ever queued.
    KeInitializeEvent(&m_retryIdle, NotificationEvent, TRUE);
    InitializeListHead(&m_writes);
    KeInitializeSpinLock(&m_readLock);
    InitializeListHead(&m_reads);
}

// The constructor takes no references of its own, so the ones released here are those its caller
// handed over. The work item is null if Init failed or never ran.
MidiPin::~MidiPin() {
    if (m_retry) IoFreeWorkItem(m_retry);
    if (m_stream) m_stream->Release();
    if (m_group) m_group->Release();
}

NTSTATUS MidiPin::Init() {
    m_retry = IoAllocateWorkItem(m_fdo);
    if (!m_retry) return STATUS_INSUFFICIENT_RESOURCES;
    // A stream that brings its own group is served through it as well.
    if (m_group && NT_SUCCESS(m_group->AddMember(m_owner->Sink()))) m_joinedGroup = true;
    return STATUS_SUCCESS;
}

NTSTATUS MidiPin::SetState(KSSTATE state) {
    // Never beside a write of the stream: the port serialises its calls.
    LockWrites();
    // The new state is published only once the stream has accepted it, and still under the lock,
    // so Pump sees no change of state halfway through its loop.
    const NTSTATUS status = m_stream->SetState(state);
    if (NT_SUCCESS(status)) InterlockedExchange(&m_state, state);
    UnlockWrites();
    if (!NT_SUCCESS(status)) return status;
    // Flushing and pumping wait until the lock is released, because they take it themselves and an
    // event can't be taken twice by one thread. Entering RUN serves the requests that were queued
    // earlier.
    if (state == KSSTATE_STOP) {
        FlushWrites();
        FlushReads();
    } else if (state == KSSTATE_RUN) {
        if (m_capture)
            ServiceReads();
        else
            Pump();
    }
    return STATUS_SUCCESS;
}

// An event rather than a spin lock, so the IRQL isn't raised around the stream's calls. Waiting
// without a timeout requires a caller below DISPATCH_LEVEL.
void MidiPin::LockWrites() {
    KeWaitForSingleObject(&m_writeLock, Executive, KernelMode, FALSE, nullptr);
}
void MidiPin::UnlockWrites() {
    KeSetEvent(&m_writeLock, IO_NO_INCREMENT, FALSE);
}

NTSTATUS MidiPin::Write(PIRP irp) {
    if (m_capture) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (InterlockedCompareExchange(&m_closing, 0, 0)) return Complete(irp, STATUS_CANCELLED);
    KSSTREAM_HEADER header;
    NTSTATUS status = TakeHeader(irp, &header, false);
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    // An empty write has nothing to offer the stream, so it ends at once in any state and isn't
    // queued.
    if (header.DataUsed == 0) {
        irp->IoStatus.Information =
            IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
        return Complete(irp, STATUS_SUCCESS);
    }
    // The bytes are the port's from here on: the caller's buffer is not looked at again.
    auto* write = static_cast<WriteContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(WriteContext) + header.DataUsed, PC_POOL_TAG));
    if (!write) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    write->buffer = reinterpret_cast<UCHAR*>(write + 1);
    write->length = header.DataUsed;
    write->offset = 0;
    std::memcpy(write->buffer, header.Data, header.DataUsed);
    irp->Tail.Overlay.DriverContext[0] = write;
    // Marked before the IRP is listed, since another thread's Pump may complete it as soon as the
    // lock is free. From here on the return value has to be STATUS_PENDING, even if the write is
    // already done.
    IoMarkIrpPending(irp);
    LockWrites();
    // Read under the lock: DeviceGone sets the flag before it flushes under the same lock, so a
    // write is either in the list for that flush or sees the flag here.
    const bool removed = InterlockedCompareExchange(&m_removed, 0, 0) != 0;
    if (!removed) InsertTailList(&m_writes, &irp->Tail.Overlay.ListEntry);
    UnlockWrites();
    if (removed) {
        CompleteWrite(irp, STATUS_DEVICE_REMOVED);
        return STATUS_PENDING;
    }
    Pump();
    return STATUS_PENDING;
}

// Offers the oldest write's remaining bytes while the stream runs and takes some; what it did not take
// is offered again from where its count stopped.
void MidiPin::Pump() {
    // Finished writes are completed with the lock free, because a completion may lead the client
    // straight back into Write, which takes the lock.
    LIST_ENTRY done;
    InitializeListHead(&done);
    bool retry = false;
    LockWrites();
    while (Running() && !IsListEmpty(&m_writes)) {
        PIRP irp = CONTAINING_RECORD(m_writes.Flink, IRP, Tail.Overlay.ListEntry);
        WriteContext* write = WriteOf(irp);
        ULONG taken = 0;
        const ULONG left = write->length - write->offset;
        const NTSTATUS status = m_stream->Write(write->buffer + write->offset, left, &taken);
        // A write the stream refuses ends with the stream's status, and the next one gets its
        // turn.
        if (!NT_SUCCESS(status)) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            irp->IoStatus.Status = status;
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
            continue;
        }
        // The count is capped at what was offered. With length 10 and offset 4, left is 6: a count
        // of 9 moves the offset to 10 and ends the write, while a count of 2 moves it to 6 and the
        // loop offers the last 4.
        write->offset += taken < left ? taken : left;
        if (write->offset == write->length) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            irp->IoStatus.Status = STATUS_SUCCESS;
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
            continue;
        }
        if (taken == 0) {
            retry = true;
            break;
        }
    }
    UnlockWrites();
    while (!IsListEmpty(&done)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry);
        CompleteWrite(irp, irp->IoStatus.Status);
    }
    if (retry) ScheduleRetry();
}

void MidiPin::ScheduleRetry() {
    if (InterlockedCompareExchange(&m_closing, 0, 0)) return;
    // A work item may be queued only once at a time; whoever turns the flag from 0 to 1 queues it.
    if (InterlockedCompareExchange(&m_retryQueued, 1, 0) != 0) return;
    // The count can reach 2, because a running retry may queue the next one. The event is set
    // again only when the last of them ends.
    if (InterlockedIncrement(&m_retryOutstanding) == 1) KeResetEvent(&m_retryIdle);
    // Keeps the pin alive until RetryRoutine releases it.
    AddRef();
    IoQueueWorkItem(m_retry, RetryRoutine, DelayedWorkQueue, this);
}

void MidiPin::RetryRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* pin = static_cast<MidiPin*>(context);
    // Cleared before Pump runs; otherwise a retry that Pump asks for would be dropped and the rest
    // of the write would stay in the queue.
    InterlockedExchange(&pin->m_retryQueued, 0);
    LARGE_INTEGER delay;
    delay.QuadPart = kRetryDelay;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    if (!InterlockedCompareExchange(&pin->m_closing, 0, 0)) pin->Pump();
    if (InterlockedDecrement(&pin->m_retryOutstanding) == 0)
        KeSetEvent(&pin->m_retryIdle, IO_NO_INCREMENT, FALSE);
    // Comes last: once the idle event is set, Close may go on, and this reference is what still
    // holds the pin.
    pin->Release();
}

void MidiPin::FlushWrites(NTSTATUS status) {
    LIST_ENTRY done;
    InitializeListHead(&done);
    // Getting the lock also means that no Pump is in the middle of a write that is about to be
    // ended.
    LockWrites();
    while (!IsListEmpty(&m_writes)) InsertTailList(&done, RemoveHeadList(&m_writes));
    UnlockWrites();
    while (!IsListEmpty(&done))
        CompleteWrite(CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry), status);
}

NTSTATUS MidiPin::Read(PIRP irp) {
    if (!m_capture) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (InterlockedCompareExchange(&m_closing, 0, 0)) return Complete(irp, STATUS_CANCELLED);
    KSSTREAM_HEADER header;
    NTSTATUS status = TakeHeader(irp, &header, true);
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    // The slots are filled before the IRP is listed or gets its cancel routine, since both
    // ServiceReads and CancelRead depend on them.
    irp->Tail.Overlay.DriverContext[0] = header.Data;
    irp->Tail.Overlay.DriverContext[1] = this;
    irp->Tail.Overlay.DriverContext[3] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(header.FrameExtent));
    SetFilled(irp, 0);
    if (header.FrameExtent == 0) {
        CompleteRead(irp, STATUS_SUCCESS);
        return STATUS_SUCCESS;
    }
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&m_readLock, &irql);
    if (InterlockedCompareExchange(&m_removed, 0, 0)) {
        KeReleaseSpinLock(&m_readLock, irql);
        CompleteRead(irp, STATUS_DEVICE_REMOVED);
        return STATUS_PENDING;
    }
    IoSetCancelRoutine(irp, CancelRead);
    // A cancel that came before the routine was set has called nobody, so the read is ended here
    // if the routine can be taken back. If it can't, CancelRead is already on its way and waits
    // for the read lock; the IRP is still inserted below so that it has an entry to unlink.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&m_readLock, irql);
        CompleteRead(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    InsertTailList(&m_reads, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&m_readLock, irql);
    if (Running()) ServiceReads();
    return STATUS_PENDING;
}

void MidiPin::CancelRead(PDEVICE_OBJECT, PIRP irp) {
    // The I/O manager calls this with the cancel spin lock held, and it is given back before the
    // pin's own lock is taken.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    MidiPin* pin = PinOf(irp);
    KIRQL irql;
    KeAcquireSpinLock(&pin->m_readLock, &irql);
    // The entry is either in m_reads or linked to itself by ServiceReads or FlushReads; unlinking
    // works in both cases.
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&pin->m_readLock, irql);
    CompleteRead(irp, STATUS_CANCELLED);
}

// Reads the stream until it has nothing more, into the oldest waiting reads; each read that got bytes
// ends, so input does not wait for a full buffer.
void MidiPin::ServiceReads() {
    LIST_ENTRY done;
    InitializeListHead(&done);
    KIRQL irql;
    KeAcquireSpinLock(&m_readLock, &irql);
    while (!IsListEmpty(&m_reads)) {
        PIRP irp = CONTAINING_RECORD(m_reads.Flink, IRP, Tail.Overlay.ListEntry);
        const ULONG extent = ReadExtentOf(irp);
        ULONG filled = FilledOf(irp);
        ULONG got = 0;
        // Called under a spin lock, so at DISPATCH_LEVEL: the stream's Read must not wait or touch
        // pageable memory.
        const NTSTATUS status = m_stream->Read(ReadDataOf(irp) + filled, extent - filled, &got);
        if (NT_SUCCESS(status)) filled += got < extent - filled ? got : extent - filled;
        SetFilled(irp, filled);
        const bool full = filled == extent;
        // The same read is offered again until it is full or the stream runs dry. With an extent
        // of 16, counts of 5 and then 0 end it with 5 bytes. A read that got nothing stays first
        // in line.
        if (NT_SUCCESS(status) && got && !full) continue;
        if (filled == 0 && NT_SUCCESS(status)) break;
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        // A null result means a cancel has already claimed the IRP and CancelRead will complete
        // it, so it must not join the done list.
        if (IoSetCancelRoutine(irp, nullptr)) {
            // Bytes that arrived before an error are still delivered, as a success; the error is
            // reported only for an empty read.
            irp->IoStatus.Status = NT_SUCCESS(status) || filled ? STATUS_SUCCESS : status;
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
        } else {
            InitializeListHead(&irp->Tail.Overlay.ListEntry);  // its cancel routine ends it
        }
        if (!NT_SUCCESS(status) || !got) break;
    }
    KeReleaseSpinLock(&m_readLock, irql);
    while (!IsListEmpty(&done)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry);
        CompleteRead(irp, irp->IoStatus.Status);
    }
}

void MidiPin::FlushReads(NTSTATUS status) {
    LIST_ENTRY done;
    InitializeListHead(&done);
    KIRQL irql;
    KeAcquireSpinLock(&m_readLock, &irql);
    while (!IsListEmpty(&m_reads)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&m_reads), IRP, Tail.Overlay.ListEntry);
        // The same ownership test as in ServiceReads: a read already claimed by its cancel routine
        // is left linked to itself for CancelRead.
        if (IoSetCancelRoutine(irp, nullptr))
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
        else
            InitializeListHead(&irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&m_readLock, irql);
    while (!IsListEmpty(&done))
        CompleteRead(CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry), status);
}

void MidiPin::DeviceGone() {
    // Set before the flushes, so a request arriving meanwhile is either flushed or refused by the
    // check under its lock. A second call finds both queues empty.
    InterlockedExchange(&m_removed, 1);
    FlushWrites(STATUS_DEVICE_REMOVED);
    FlushReads(STATUS_DEVICE_REMOVED);
}

void MidiPin::Cleanup() {
    // Set first, so new requests are refused and no further retry is queued while the queues are
    // emptied. Close calls this again, which does no harm.
    InterlockedExchange(&m_closing, 1);
    FlushWrites();
    FlushReads();
}

void MidiPin::Close() {
    Cleanup();
    // Waited for without the write lock, because a running retry needs that lock to finish.
    KeWaitForSingleObject(&m_retryIdle, Executive, KernelMode, FALSE, nullptr);
    FlushWrites();  // a retry that ran meanwhile took nothing new: the pin is closing
    if (m_joinedGroup) m_group->RemoveMember(m_owner->Sink());
    m_joinedGroup = false;
    // The owner is told last, when the retry has ended and the service group no longer has its
    // sink from this pin.
    m_owner->PinClosing(this);
}

}  // namespace plat::pc
