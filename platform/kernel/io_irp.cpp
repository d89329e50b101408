// IRPs and the verifier's record of each: whether it is in a driver, being completed, owned again by
// a driver after STATUS_MORE_PROCESSING_REQUIRED, or done. The records live beside the IRPs, so the
// checks never read an IRP that has been freed. A record that nothing refers to any more serves the
// next IRP, so that a request costs no bookkeeping allocation.
#include "platform/kernel/io_irp.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pointer_table.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

constexpr ULONG kIrpTag = PoolTag("Irp ");

// A send moves Idle to InFlight and a completion moves that to Completing. Owned covers a
// completion routine while it runs, and lasts if it returns STATUS_MORE_PROCESSING_REQUIRED, until
// the driver sends, completes or re-initialises the IRP. Done ends the walk, and IoInitializeIrp
// goes back to Idle.
enum class IrpState { Idle, InFlight, Completing, Owned, Done };

// One IoCallDriver in progress: the walk tells it whether the location was marked pending.
struct Frame {
    CHAR location;
    bool walked = false;
    bool pendingSeen = false;
};

struct IrpRecord {
    bool system = false;  // ends in a platform routine instead of a driver's
    bool pooled = false;  // memory from IoAllocateIrp
    IrpFinish finish = nullptr;
    PVOID finishContext = nullptr;
    IrpState state = IrpState::Idle;
    bool freed = false;
    // Points to Frame objects on the stacks of IofCallDriver calls; each call takes its own out
    // before it returns.
    std::vector<Frame*> frames;
    // Locations whose dispatch routine returned STATUS_PENDING before the IRP came back through them:
    // by the time it does, they must be marked (by the routine or by the propagation from below).
    std::vector<CHAR> pendingReturned;
    int references = 0;  // the table's entry and each call holding it, under the table's lock
};

struct IrpTable {
    plat::HostMutex lock;
    PointerTable<IrpRecord*> live;
    // A deque does not move its elements when it grows at the end, so the record pointers in live,
    // spare and RecordRef stay valid.
    std::deque<IrpRecord> records;  // every record made since the program began, live or spare
    std::vector<IrpRecord*> spare;  // records nothing refers to; their lists keep their buffers
};

IrpTable g_irps;
KSPIN_LOCK g_cancelLock = 0;

// Under the lock: a record as a new one, referred to once.
IrpRecord* NewRecordLocked() {
    IrpRecord* record;
    if (g_irps.spare.empty()) {
        record = &g_irps.records.emplace_back();
    } else {
        record = g_irps.spare.back();
        g_irps.spare.pop_back();
        // Reset field by field so that the two vectors keep their capacity; a field added to
        // IrpRecord needs its reset here too.
        record->system = false;
        record->pooled = false;
        record->finish = nullptr;
        record->finishContext = nullptr;
        record->state = IrpState::Idle;
        record->freed = false;
        record->frames.clear();
        record->pendingReturned.clear();
    }
    record->references = 1;
    return record;
}

// Under the lock.
void ReleaseLocked(IrpRecord* record) {
    if (--record->references == 0) g_irps.spare.push_back(record);
}

// A record held for a call: it stays valid even if the IRP is freed meanwhile.
class RecordRef {
  public:
    RecordRef() = default;
    explicit RecordRef(IrpRecord* record) : record_(record) {}  // takes over a reference already counted
    RecordRef(const RecordRef&) = delete;
    RecordRef& operator=(const RecordRef&) = delete;
    // Takes the table lock itself, so a RecordRef is declared outside the scope that holds the
    // lock.
    ~RecordRef() {
        if (!record_) return;
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        ReleaseLocked(record_);
    }
    // Under the lock.
    void HoldLocked(IrpRecord* record) {
        ++record->references;
        record_ = record;
    }
    IrpRecord* operator->() const { return record_; }
    IrpRecord& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }

  private:
    IrpRecord* record_ = nullptr;
};

// Under the lock.
IrpRecord* FindLocked(PIRP irp) {
    IrpRecord** record = g_irps.live.Find(irp);
    return record ? *record : nullptr;
}

const char* StateName(IrpState state) {
    switch (state) {
        case IrpState::Idle: return "not sent";
        case IrpState::InFlight: return "in a driver";
        case IrpState::Completing: return "being completed";
        case IrpState::Owned: return "owned by a driver";
        case IrpState::Done: return "completed";
    }
    return "?";
}

// The stack locations follow the IRP header and are used from the last down. With a stack size of
// 2, CurrentLocation starts at 3 and the pointer is one past the array; the first send moves to
// location 2, the second to 1.
void Setup(PIRP irp, USHORT packetSize, CCHAR stackSize) {
    std::memset(irp, 0, packetSize);
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
}

PIRP Allocate(CCHAR stackSize, BOOLEAN chargeQuota, bool system, IrpFinish finish, PVOID context,
              const void* caller) {
    if (stackSize < 1) {
        VerifierReport("IoAllocateIrp with a stack size of %d", stackSize);
        return nullptr;
    }
    USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(PoolAllocateForCaller(NonPagedPool, size, kIrpTag, caller));
    if (!irp) return nullptr;
    Setup(irp, size, stackSize);
    // Set after Setup, which zeroes the whole packet.
    irp->AllocationFlags = IRP_ALLOCATED_FIXED_SIZE | (chargeQuota ? IRP_QUOTA_CHARGED : 0);
    std::lock_guard<plat::HostMutex> guard(g_irps.lock);
    IrpRecord* record = NewRecordLocked();
    record->system = system;
    record->pooled = true;
    record->finish = finish;
    record->finishContext = context;
    // Memory a driver once initialised as an IRP of its own, and freed, may come back as this one.
    if (IrpRecord** stale = g_irps.live.Find(irp)) {
        ReleaseLocked(*stale);
        *stale = record;
    } else {
        g_irps.live.Insert(irp, record);
    }
    return irp;
}

// Called under the lock as the walk leaves a location; false when a pending return was never marked.
bool MarkWalked(IrpRecord& record, CHAR location, bool pending) {
    // A frame found here means that the dispatch routine has not returned yet, so the flag is
    // stored for IofCallDriver to judge. The search runs from the newest frame, as a driver that
    // sends the IRP again from its completion routine can leave an older, already walked frame for
    // the same location.
    for (auto it = record.frames.rbegin(); it != record.frames.rend(); ++it) {
        if ((*it)->location == location && !(*it)->walked) {
            (*it)->walked = true;
            (*it)->pendingSeen = pending;
            break;
        }
    }
    // An entry here means that the dispatch routine already returned STATUS_PENDING, so the walk
    // itself gives the verdict. The entry is used up, since the location may serve another send.
    auto& returned = record.pendingReturned;
    for (auto it = returned.begin(); it != returned.end(); ++it) {
        if (*it == location) {
            returned.erase(it);
            return pending;
        }
    }
    return true;
}

void ReportUnmarked(PDEVICE_OBJECT device, UCHAR major, UCHAR minor) {
    VerifierReport(
        "dispatch routine of device %p returned STATUS_PENDING for major 0x%02X minor 0x%02X "
        "without IoMarkIrpPending",
        static_cast<void*>(device), major, minor);
}

void SetState(IrpRecord& record, IrpState state) {
    std::lock_guard<plat::HostMutex> guard(g_irps.lock);
    record.state = state;
}

struct Waiter {
    KEVENT done;
};

// The Waiter is on the stack of the waiting thread, which may return once the event is set, so the
// context is not used after that.
void SignalWaiter(PIRP, PVOID context) {
    KeSetEvent(&static_cast<Waiter*>(context)->done, IO_NO_INCREMENT, FALSE);
}

}  // namespace

PIRP IoAllocateSystemIrp(CCHAR stackSize, IrpFinish finish, PVOID context, const void* caller) {
    return Allocate(stackSize, FALSE, true, finish, context, caller ? caller : __builtin_return_address(0));
}

// Sends a platform IRP and sleeps until its last completion. The caller still has the IRP to free
// afterwards, as the finish routine only sets an event; a finish routine given at allocation is
// replaced. The wait has no timeout, so it needs an IRQL below DISPATCH_LEVEL.
NTSTATUS IoCallDriverAndWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
    RecordRef record;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        if (IrpRecord* found = FindLocked(irp)) record.HoldLocked(found);
    }
    if (!record || !record->system) {
        VerifierReport("IoCallDriverAndWait with IRP %p that the platform did not allocate",
                       static_cast<void*>(irp));
        return STATUS_INVALID_PARAMETER;
    }
    Waiter waiter;
    KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        // Set before the send, because the IRP may complete inside IoCallDriver. The event is a
        // notification event and stays set, so a completion that comes before the wait is not
        // lost.
        record->finish = SignalWaiter;
        record->finishContext = &waiter;
    }
    IoCallDriver(deviceObject, irp);
    KeWaitForSingleObject(&waiter.done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

size_t IoIrpsOutstanding() {
    std::lock_guard<plat::HostMutex> guard(g_irps.lock);
    return g_irps.live.size();
}

namespace {
template <typename Fn>
void ForEachPendingIn(PDRIVER_OBJECT driver, Fn fn) {
    std::lock_guard<plat::HostMutex> guard(g_irps.lock);
    g_irps.live.ForEach([&](const void* key, IrpRecord* record) {
        auto irp = static_cast<PIRP>(const_cast<void*>(key));
        // The state is tested first, so only an IRP in flight is read. IofCallDriver sets InFlight
        // before it moves to the next location, so a first send can be seen with CurrentLocation
        // still past the stack, such as 3 with a StackCount of 2.
        if (record->state != IrpState::InFlight || irp->CurrentLocation > irp->StackCount) return;
        PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
        if (device && (!driver || device->DriverObject == driver)) fn(irp, device);
    });
}
}  // namespace

size_t IoIrpsPendingInDriver(PDRIVER_OBJECT driver) {
    size_t n = 0;
    ForEachPendingIn(driver, [&](PIRP, PDEVICE_OBJECT) { ++n; });
    return n;
}

void IoReportIrpsPendingInDriver(PDRIVER_OBJECT driver, const char* when) {
    std::vector<std::pair<PIRP, PDEVICE_OBJECT>> pending;
    ForEachPendingIn(driver, [&](PIRP irp, PDEVICE_OBJECT device) { pending.emplace_back(irp, device); });
    for (auto& [irp, device] : pending) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        VerifierReport("IRP %p (major 0x%02X, minor 0x%02X) sent to device %p was never completed (%s)",
                       static_cast<void*>(irp), stack->MajorFunction, stack->MinorFunction,
                       static_cast<void*>(device), when);
    }
}

void IoIrpBoot() {
    g_cancelLock = 0;
}

void IoIrpShutdown() {
    // Reported before the table is emptied, and before the guard, since the report takes the same
    // lock.
    IoReportIrpsPendingInDriver(nullptr, "at shutdown");
    std::lock_guard<plat::HostMutex> guard(g_irps.lock);
    g_irps.live.ForEach([](const void*, IrpRecord* record) { ReleaseLocked(record); });
    g_irps.live.clear();  // the pool goes with the kernel
}

}  // namespace plat

using namespace plat;

// The record is not a system one and has no finish routine, so a completion routine of the driver
// has to stop the walk with STATUS_MORE_PROCESSING_REQUIRED and take the IRP back.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
    // Charged to the driver that asks, so that an IRP it never frees shows at its unload.
    return Allocate(stackSize, chargeQuota, false, nullptr, nullptr, __builtin_return_address(0));
}

// One look at the record: a driver re-initialises its IRP for every transfer.
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
    IrpState busy = IrpState::Idle;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        if (IrpRecord* record = FindLocked(irp)) {
            if (record->state == IrpState::InFlight || record->state == IrpState::Completing)
                busy = record->state;
            record->state = IrpState::Idle;
            // Entries left from an earlier trip would be judged against the next completion
            // through the same location.
            record->pendingReturned.clear();
        } else {
            g_irps.live.Insert(irp, NewRecordLocked());
        }
    }
    if (busy != IrpState::Idle)
        VerifierReport("IoInitializeIrp on IRP %p while it is %s", static_cast<void*>(irp), StateName(busy));
    Setup(irp, packetSize, stackSize);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    UCHAR flags = irp->AllocationFlags;
    // Setup zeroes the whole packet, so the flags are saved around it; Size and StackCount are
    // copied as arguments before that.
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
    irp->IoStatus.Status = status;
}

void IoFreeIrp(PIRP irp) {
    IrpRecord* found = nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        // Taken out of the table before the memory goes back, so a new IRP at the same address
        // finds no old entry, and a second free of this one is reported without touching the
        // memory.
        if (!g_irps.live.Erase(irp, &found)) {
            VerifierReport("IoFreeIrp of IRP %p that is not allocated", static_cast<void*>(irp));
            return;
        }
        found->freed = true;
    }
    const RecordRef record(found);  // the table's reference, now this call's
    if (record->state == IrpState::InFlight) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        VerifierReport(
            "IRP %p (major 0x%02X, minor 0x%02X) freed while still pending in a driver: never completed",
            static_cast<void*>(irp), stack->MajorFunction, stack->MinorFunction);
    }
    if (record->pooled)
        ExFreePoolWithTag(irp, kIrpTag);
    else
        ExFreePool(irp);
}

// Moves the IRP down one stack location, runs the dispatch routine there and then checks its
// status against the pending mark. Once the dispatch routine returns, the IRP may be gone, so only
// the frame, the record and the values copied beforehand are used.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) VerifierReport("IoCallDriver at IRQL %u", KeGetCurrentIrql());
    // The record is found and marked in one look; it stays alive for the call even if the IRP is freed.
    RecordRef record;
    Frame frame{static_cast<CHAR>(irp->CurrentLocation - 1)};
    bool noLocation = false;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        if (IrpRecord* found = FindLocked(irp)) {
            record.HoldLocked(found);
            // Location 1 is the lowest. An IRP with a stack size of 2 can go down twice, 3 to 2 to
            // 1, and a third send stops here with its state unchanged.
            if (irp->CurrentLocation <= 1) {
                noLocation = true;
            } else {
                record->state = IrpState::InFlight;
                record->frames.push_back(&frame);
            }
        }
    }
    if (!record) {
        VerifierReport("IoCallDriver with IRP %p that was never allocated or initialised",
                       static_cast<void*>(irp));
        return STATUS_INVALID_PARAMETER;
    }
    if (noLocation) {
        VerifierReport("IoCallDriver: IRP %p has no stack location left for device %p",
                       static_cast<void*>(irp), static_cast<void*>(deviceObject));
        return STATUS_INVALID_PARAMETER;
    }
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    UCHAR major = stack->MajorFunction;
    UCHAR minor = stack->MinorFunction;
    NTSTATUS status;
    if (major > IRP_MJ_MAXIMUM_FUNCTION || IoIsDriverUnloaded(deviceObject->DriverObject)) {
        VerifierReport("IoCallDriver: device %p cannot take major function 0x%02X",
                       static_cast<void*>(deviceObject), major);
        // Completed here instead of dispatched, so the walk still reaches the drivers above, with
        // a failure status.
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        status = STATUS_NO_SUCH_DEVICE;
    } else {
        PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[major];
        CodeCall call(reinterpret_cast<const void*>(dispatch));
        status = dispatch(deviceObject, irp);
    }
    bool unmarked = false;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        auto& frames = record->frames;
        for (auto it = frames.begin(); it != frames.end(); ++it)
            if (*it == &frame) {
                frames.erase(it);
                break;
            }
        if (status == STATUS_PENDING) {
            // If the walk passed this location during the dispatch call, the frame holds the mark
            // it saw. If not, the location is remembered and MarkWalked judges it later.
            if (frame.walked)
                unmarked = !frame.pendingSeen;
            else if (!record->freed)
                record->pendingReturned.push_back(frame.location);  // judged when it comes back
        }
    }
    if (unmarked) ReportUnmarked(deviceObject, major, minor);
    return status;
}

void IofCompleteRequest(PIRP irp, CCHAR) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        VerifierReport("IoCompleteRequest of IRP %p at IRQL %u", static_cast<void*>(irp), irql);
    // Found, checked and marked in one look.
    RecordRef record;
    IrpState was = IrpState::Idle;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        if (IrpRecord* found = FindLocked(irp)) {
            record.HoldLocked(found);
            was = record->state;
            // Marked under the same lock as the check, so two threads cannot both take the IRP
            // from InFlight.
            if (was == IrpState::InFlight || was == IrpState::Owned) record->state = IrpState::Completing;
        }
    }
    if (!record) {
        VerifierReport("IoCompleteRequest of IRP %p that is not allocated", static_cast<void*>(irp));
        return;
    }
    // Owned is accepted because a driver that returned STATUS_MORE_PROCESSING_REQUIRED may
    // complete the IRP again; the walk then goes on from the location where it stopped.
    if (was != IrpState::InFlight && was != IrpState::Owned) {
        if (was == IrpState::Done)
            VerifierReport("IRP %p completed twice", static_cast<void*>(irp));
        else
            VerifierReport("IRP %p completed while it is %s", static_cast<void*>(irp), StateName(was));
        return;
    }
    if (irp->IoStatus.Status == STATUS_PENDING)
        VerifierReport("IRP %p completed with STATUS_PENDING", static_cast<void*>(irp));
    if (irp->CancelRoutine)
        VerifierReport("IRP %p completed with its cancel routine still set", static_cast<void*>(irp));

    // Each pass leaves one location and runs the routine stored there by the driver above. With a
    // StackCount of 2 and a completion at location 1, the first pass moves to 2 and calls the
    // routine with that location's device; the second moves to 3, which is past the stack, so last
    // is set and the device is null.
    for (;;) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // Moved up before the routine runs, so below the top the routine finds its own driver's
        // location as the current one, and a later completion resumes from there.
        IoSkipCurrentIrpStackLocation(irp);
        bool pending = (stack->Control & SL_PENDING_RETURNED) != 0;
        irp->PendingReturned = pending;
        bool last = irp->CurrentLocation > irp->StackCount;
        NTSTATUS status = irp->IoStatus.Status;
        UCHAR control = stack->Control;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        // Cleared before the call, so a later send through this location does not inherit the old
        // routine.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        // Success and error exclude each other, while cancel is an extra way in: a cancelled IRP
        // with a success status runs a routine registered for cancel only.
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        bool marked;
        {
            // The routine's driver owns the IRP while it runs: marked in the same look as the walk.
            std::lock_guard<plat::HostMutex> guard(g_irps.lock);
            marked = MarkWalked(*record, static_cast<CHAR>(irp->CurrentLocation - 1), pending);
            if (invoke) record->state = IrpState::Owned;
        }
        if (!marked) ReportUnmarked(stack->DeviceObject, stack->MajorFunction, stack->MinorFunction);
        if (invoke) {
            PDEVICE_OBJECT device = last ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
            NTSTATUS result;
            {
                CodeCall call(reinterpret_cast<const void*>(routine));
                result = routine(device, irp, context);
            }
            if (KeGetCurrentIrql() != irql)
                VerifierReport("completion routine %p returned at IRQL %u, called at %u",
                               reinterpret_cast<void*>(routine), KeGetCurrentIrql(), irql);
            // The driver may have freed, resent or completed the IRP by now, so the walk stops
            // without touching it or its record.
            if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
            {
                std::lock_guard<plat::HostMutex> guard(g_irps.lock);
                // The routine may itself have changed the state, so only an untouched Owned goes
                // back to Completing.
                if (record->state == IrpState::Owned) record->state = IrpState::Completing;
            }
            if (last && !record->system) {
                VerifierReport(
                    "completion routine %p returned 0x%08X for IRP %p that a driver allocated: it must "
                    "return STATUS_MORE_PROCESSING_REQUIRED",
                    reinterpret_cast<void*>(routine), static_cast<ULONG>(result), static_cast<void*>(irp));
                SetState(*record, IrpState::Done);
                return;
            }
        } else if (pending && !last) {
            // No routine ran here to pass the mark on, so it is copied to the location above; a
            // routine that does run has to call IoMarkIrpPending itself.
            IoMarkIrpPending(irp);
        }
        if (last) break;
    }

    SetState(*record, IrpState::Done);
    if (!record->system) {
        VerifierReport(
            "IRP %p that a driver allocated was completed to the I/O manager: no completion routine "
            "returned STATUS_MORE_PROCESSING_REQUIRED",
            static_cast<void*>(irp));
        return;
    }
    IrpFinish finish;
    PVOID context;
    {
        std::lock_guard<plat::HostMutex> guard(g_irps.lock);
        // Copied under the lock and called after it is released, so the finish routine can free
        // the IRP, which takes that lock.
        finish = record->finish;
        context = record->finishContext;
    }
    if (finish) finish(irp, context);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine) {
    // One atomic exchange decides a race between cancelling and completing: the side that gets the
    // non-null routine back has the cancellation, and the other side gets null.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(cancelRoutine);
}

// A pair split over two calls, as the kernel's is; the lock stays inside this file, unnamed to callers.
void IoAcquireCancelSpinLock(PKIRQL irql) NO_THREAD_SAFETY_ANALYSIS {
    KeAcquireSpinLock(&g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) NO_THREAD_SAFETY_ANALYSIS {
    KeReleaseSpinLock(&g_cancelLock, irql);
}

BOOLEAN IoCancelIrp(PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is fetched, so a driver that stores its routine and then tests Cancel
    // cannot miss the request.
    irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine is called with the cancel lock held and has to release it itself, passing
    // CancelIrql, so the value is stored first. The IRP may be gone when it returns.
    irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}
