// Object manager: each object is a header followed by its body; handle tables live in processes.
#include "platform/kernel/object.h"
#include "platform/kernel/host_mutex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/mdl.h"
#include "platform/kernel/pointer_table.h"
#include "platform/kernel/process_notify.h"
#include "platform/kernel/verifier.h"

// What objects of one kind share. The onDelete routine runs once, as the last reference goes,
// while onClose runs for a closed handle and may be called many times in an object's life.
struct OBJECT_TYPE {
    std::string name;
    void (*onDelete)(void* body);
    plat::ObCloseRoutine onClose;
    ACCESS_MASK allAccess;
};

namespace {

constexpr ULONG kObjectMagic = 0x6A624F20;  // " Obj"

// Sits directly in front of the body that callers hold. A handle counts in both handles and
// references, while a pointer reference counts only in references, so an object can outlive its
// last handle.
struct alignas(16) ObjectHeader {
    ULONG magic;
    std::atomic<LONG> references;
    ULONG handles;     // guarded by the object manager's lock
    ULONG64 sequence;  // creation order, for deleting newest first at shutdown
    OBJECT_TYPE* type;
};
// The body starts right after the header, so a header size that is not a multiple of 16 would
// misalign each body.
static_assert(sizeof(ObjectHeader) % 16 == 0, "bodies must stay 16-byte aligned");

// Pure address arithmetic that reads nothing, so it can be used on a stale pointer to look it up
// in the live table.
ObjectHeader* HeaderOf(const void* body) {
    return reinterpret_cast<ObjectHeader*>(const_cast<char*>(static_cast<const char*>(body)) -
                                           sizeof(ObjectHeader));
}
void* BodyOf(ObjectHeader* header) {
    return reinterpret_cast<char*>(header) + sizeof(ObjectHeader);
}

struct HandleEntry {
    void* body;
    ACCESS_MASK granted;
    bool inherit = false;  // copied into a child process made with inheritance
};

// Handle values step by 4 as on Windows; kernel handles additionally carry the high bits.
constexpr ULONG kFirstHandle = 4;
// The largest multiple of 4 that fits in 31 bits. The next step would reach 0x80000000 and run
// into the bits that mark kernel handles.
constexpr ULONG kLastHandle = 0x7FFFFFFC;
// Bit 31 and everything above it. In a 64-bit build the system table's entry 4 is seen as the
// handle 0xFFFFFFFF80000004.
constexpr ULONG_PTR kKernelHandleBits = ~ULONG_PTR{0x7FFFFFFF};

}  // namespace

// The body of a process object. It has C++ members, so it is constructed in place by
// PsCreateSimProcess and destroyed by DeleteProcess, not by the object manager.
struct EPROCESS {
    ULONG id;
    std::string name;
    bool is32Bit;
    bool terminated;
    // Only ever grows, so a closed handle's value is not given out again in the same process.
    ULONG nextHandle;
    std::map<ULONG, HandleEntry> handles;
};

namespace {

struct ObjectManager {
    plat::HostMutex lock;
    // The authority on which headers exist: a header is entered on creation and erased before its
    // memory is freed.
    plat::PointerTable<ULONG64> live;  // header -> sequence
    // Held by pointer so that a type's address stays the same when the vector grows; objects and
    // the exported type variables refer to it.
    std::vector<std::unique_ptr<OBJECT_TYPE>> types;
    std::vector<PEPROCESS> processes;
    ULONG64 nextSequence = 1;
    ULONG nextProcessId = 4;
    std::atomic<ULONG64> generation{1};  // bumped at shutdown so stale thread-local processes are dropped
    std::atomic<bool> shuttingDown{false};
};

ObjectManager g_ob;

POBJECT_TYPE g_eventType;
POBJECT_TYPE g_semaphoreType;
POBJECT_TYPE g_threadType;
POBJECT_TYPE g_processType;
POBJECT_TYPE g_fileType;

// The process a thread is running in, with the generation it was set in. A slot from before a
// shutdown no longer matches and is ignored, so its dangling pointer is not used.
struct CurrentProcessSlot {
    PEPROCESS process = nullptr;
    ULONG64 generation = 0;
};
thread_local CurrentProcessSlot t_current;

bool IsLive(const void* body) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    return g_ob.live.Find(HeaderOf(body)) != nullptr;
}

// Null counts as not live. During shutdown the report is held back, because objects are then
// deleted whatever references remain and late releases of them are expected.
bool CheckLive(const void* body, const char* routine) {
    if (body && IsLive(body)) return true;
    if (!g_ob.shuttingDown) plat::VerifierReport("%s: %p is not a live object", routine, body);
    return false;
}

// Replaces GENERIC_ALL by the type's full rights: for an event it becomes 0x1F0003. Other generic
// bits pass through unchanged.
ACCESS_MASK MapGeneric(ACCESS_MASK access, const OBJECT_TYPE* type) {
    if (access & GENERIC_ALL) access = (access & ~GENERIC_ALL) | type->allAccess;
    return access;
}

// Expects the header to be out of the live table already. The delete routine comes first, as it
// still needs the body and may ask for its type.
void FreeObject(ObjectHeader* header) {
    if (header->type->onDelete) header->type->onDelete(BodyOf(header));
    header->~ObjectHeader();
    ::operator delete (header, std::align_val_t{16});
}

// Finds the table a handle belongs to and its value in it; called under the lock.
NTSTATUS LocateHandle(HANDLE handle, KPROCESSOR_MODE mode, PEPROCESS* table, ULONG* value) {
    auto bits = reinterpret_cast<ULONG_PTR>(handle);
    // Either all of the high bits are set, for the system process's table, or none, for the
    // current process's; a mixture is refused. User mode cannot name a kernel handle.
    if ((bits & kKernelHandleBits) == kKernelHandleBits) {
        if (mode == UserMode) return STATUS_INVALID_HANDLE;
        *table = PsInitialSystemProcess;
    } else if ((bits & kKernelHandleBits) == 0) {
        *table = plat::CurrentProcess();
    } else {
        return STATUS_INVALID_HANDLE;
    }
    *value = static_cast<ULONG>(bits & 0x7FFFFFFF);
    return *table ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;  // no kernel booted
}

// Closes every handle of the process; the close routines run outside the lock when asked for.
void CloseAllHandles(PEPROCESS process, bool runCloseRoutines) {
    std::vector<std::pair<void*, ULONG>> closed;  // body, handles left
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        // Each entry lowers its object's count in turn, so two handles to one object record 1 and
        // then 0 left, and the close routine can recognise the last.
        for (auto& [value, entry] : process->handles)
            closed.emplace_back(entry.body, --HeaderOf(entry.body)->handles);
        process->handles.clear();
    }
    // The references held by the handles are dropped only here, so each body is still valid when
    // its close routine runs.
    for (auto& [body, left] : closed) {
        plat::ObCloseRoutine onClose = HeaderOf(body)->type->onClose;
        if (runCloseRoutines && onClose) onClose(process, body, left);
        ObDereferenceObject(body);
    }
}

// The delete routine of the process type. After PsTerminateSimProcess the table is already empty;
// otherwise the handles are closed here, without close routines if the system is shutting down.
void DeleteProcess(void* body) {
    auto* process = static_cast<PEPROCESS>(body);
    CloseAllHandles(process, !g_ob.shuttingDown);
    plat::MmProcessEnded(process);
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        auto& all = g_ob.processes;
        all.erase(std::remove(all.begin(), all.end(), process), all.end());
    }
    // Destroys the members only. The memory belongs to the object's allocation and is released by
    // FreeObject.
    process->~EPROCESS();
}

}  // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventType;
POBJECT_TYPE* ExSemaphoreObjectType = &g_semaphoreType;
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* PsProcessType = &g_processType;
POBJECT_TYPE* IoFileObjectType = &g_fileType;
// Null until ObBoot has created the system process and again after ObShutdown, so it also tells
// whether the object manager is running.
PEPROCESS PsInitialSystemProcess = nullptr;

// On success the caller owns a new reference and must drop it with ObDereferenceObject. On failure
// the object is null. The type is checked before the access.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, void* handleInformation) {
    if (!object) return STATUS_INVALID_PARAMETER;
    *object = nullptr;
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    HandleEntry entry;
    // This pseudo-handle has all its bits set and would pass for a kernel handle, so it is
    // recognised before the table lookup.
    if (handle == NtCurrentProcess()) {
        entry = {plat::CurrentProcess(), g_processType->allAccess, false};
    } else {
        PEPROCESS table;
        ULONG value;
        NTSTATUS status = LocateHandle(handle, accessMode, &table, &value);
        if (!NT_SUCCESS(status)) return status;
        auto it = table->handles.find(value);
        if (it == table->handles.end()) return STATUS_INVALID_HANDLE;
        entry = it->second;
    }
    if (!entry.body) return STATUS_INVALID_HANDLE;  // no kernel booted
    ObjectHeader* header = HeaderOf(entry.body);
    if (objectType && header->type != objectType) return STATUS_OBJECT_TYPE_MISMATCH;
    // Kernel callers skip the access check. For user mode each requested bit must have been
    // granted: asking for 0x3 on a handle granted 0x1 leaves 0x2 and is denied.
    if (accessMode == UserMode && (MapGeneric(desiredAccess, header->type) & ~entry.granted) != 0)
        return STATUS_ACCESS_DENIED;
    // Taken while the lock is held, so the handle cannot be closed and the object freed between
    // the lookup and this reference.
    header->references.fetch_add(1, std::memory_order_relaxed);
    if (handleInformation) *static_cast<POBJECT_HANDLE_INFORMATION>(handleInformation) = {0, entry.granted};
    *object = entry.body;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
    if (CheckLive(object, "ObReferenceObject"))
        HeaderOf(object)->references.fetch_add(1, std::memory_order_relaxed);
}

void ObDereferenceObject(PVOID object) {
    if (!CheckLive(object, "ObDereferenceObject")) return;
    ObjectHeader* header = HeaderOf(object);
    // The previous value is returned, so 1 means this was the last reference. The ordering makes
    // writes by other threads that released earlier visible to the deletion.
    if (header->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        g_ob.live.Erase(header);
    }
    FreeObject(header);
}

NTSTATUS ZwClose(HANDLE handle) {
    return plat::ObCloseHandle(handle, KernelMode);
}

PEPROCESS PsGetCurrentProcess() {
    return plat::CurrentProcess();
}
PEPROCESS IoGetCurrentProcess() {
    return plat::CurrentProcess();
}
HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(plat::CurrentProcess()->id));
}
BOOLEAN PsGetProcessExitProcessCalled(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    return process->terminated ? TRUE : FALSE;
}

namespace plat {

// The type starts without a close routine; ObSetTypeCloseRoutine adds one. The returned pointer is
// good until ObShutdown clears the types.
POBJECT_TYPE ObCreateObjectType(const ObjectTypeInfo& info) {
    try {
        auto type =
            std::make_unique<OBJECT_TYPE>(OBJECT_TYPE{info.name, info.onDelete, nullptr, info.allAccess});
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        g_ob.types.push_back(std::move(type));
        return g_ob.types.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ObSetTypeDeleteRoutine(POBJECT_TYPE type, void (*onDelete)(void* body)) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    type->onDelete = onDelete;
}

void ObSetTypeCloseRoutine(POBJECT_TYPE type, ObCloseRoutine onClose) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    type->onClose = onClose;
}

const char* ObTypeName(POBJECT_TYPE type) {
    return type ? type->name.c_str() : "(no type)";
}

// Returns a zeroed body with one reference, owned by the caller, and no handles. Null when the
// type is null or memory runs out.
void* ObCreateObject(POBJECT_TYPE type, size_t bodySize) {
    if (!type) return nullptr;
    void* memory = ::operator new (sizeof(ObjectHeader) + bodySize, std::align_val_t{16}, std::nothrow);
    if (!memory) return nullptr;
    auto* header = new (memory) ObjectHeader{kObjectMagic, {1}, 0, 0, type};
    std::memset(BodyOf(header), 0, bodySize);
    try {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        header->sequence = g_ob.nextSequence++;
        // Last step, once the body is zeroed: from here on other routines accept the object.
        g_ob.live.Insert(header, header->sequence);
    } catch (const std::bad_alloc&) {
        ::operator delete (memory, std::align_val_t{16});
        return nullptr;
    }
    return BodyOf(header);
}

POBJECT_TYPE ObGetObjectType(const void* body) {
    return body && IsLive(body) ? HeaderOf(body)->type : nullptr;
}

// Skips the live check, so the caller must hold a reference.
POBJECT_TYPE ObReferencedObjectType(const void* body) {
    return HeaderOf(body)->type;
}

LONG ObGetReferenceCount(const void* body) {
    return body && IsLive(body) ? HeaderOf(body)->references.load(std::memory_order_relaxed) : 0;
}

bool ObIsObject(const void* body) {
    return body && IsLive(body) && HeaderOf(body)->magic == kObjectMagic;
}

// The handle takes a reference of its own and the caller keeps the one it had. A kernel handle
// goes into the system process's table whatever process is passed; a null process means the
// current one.
NTSTATUS ObInsertHandle(PEPROCESS process, void* body, ACCESS_MASK granted, bool kernelHandle,
                        HANDLE* handle) {
    if (!body || !handle) return STATUS_INVALID_PARAMETER;
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    ObjectHeader* header = HeaderOf(body);
    if (!g_ob.live.Find(header)) return STATUS_INVALID_PARAMETER;
    PEPROCESS table = kernelHandle ? PsInitialSystemProcess : process ? process : CurrentProcess();
    if (!table) return STATUS_INVALID_PARAMETER;
    if (table->terminated) return STATUS_PROCESS_IS_TERMINATING;
    if (table->nextHandle > kLastHandle) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG value = table->nextHandle;
    try {
        // The one step that can run out of memory, so it comes before the counters change and a
        // failure leaves them as they were.
        table->handles.emplace(value, HandleEntry{body, MapGeneric(granted, header->type), false});
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    table->nextHandle += 4;
    ++header->handles;
    header->references.fetch_add(1, std::memory_order_relaxed);
    auto bits = static_cast<ULONG_PTR>(value);
    *handle = reinterpret_cast<HANDLE>(kernelHandle ? bits | kKernelHandleBits : bits);
    return STATUS_SUCCESS;
}

// The entry leaves the table under the lock, so of two threads closing the same handle one gets
// STATUS_INVALID_HANDLE. The close routine runs after the lock is dropped.
NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE mode) {
    PEPROCESS table;
    void* body;
    ULONG left;
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        ULONG value;
        NTSTATUS status = LocateHandle(handle, mode, &table, &value);
        if (!NT_SUCCESS(status)) return status;
        auto it = table->handles.find(value);
        if (it == table->handles.end()) return STATUS_INVALID_HANDLE;
        body = it->second.body;
        table->handles.erase(it);
        left = --HeaderOf(body)->handles;
    }
    if (ObCloseRoutine onClose = HeaderOf(body)->type->onClose) onClose(table, body, left);
    // Gives up the handle's reference, which kept the body alive through the close routine and may
    // have been the last.
    ObDereferenceObject(body);
    return STATUS_SUCCESS;
}

// Looks the handle up as user mode does, so kernel handles are refused.
NTSTATUS ObSetHandleInherit(HANDLE handle, bool inherit) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    PEPROCESS table;
    ULONG value;
    NTSTATUS status = LocateHandle(handle, UserMode, &table, &value);
    if (!NT_SUCCESS(status)) return status;
    auto it = table->handles.find(value);
    if (it == table->handles.end()) return STATUS_INVALID_HANDLE;
    it->second.inherit = inherit;
    return STATUS_SUCCESS;
}

// Null access copies the rights of the source handle. Kernel handles cannot be duplicated, and the
// copy is an ordinary handle in the target.
NTSTATUS ObDuplicateHandle(PEPROCESS source, HANDLE handle, PEPROCESS target, const ACCESS_MASK* access,
                           bool inherit, HANDLE* copy) {
    if (!source || !target || !copy) return STATUS_INVALID_PARAMETER;
    *copy = nullptr;
    void* body;
    ACCESS_MASK granted;
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        if (reinterpret_cast<ULONG_PTR>(handle) & kKernelHandleBits) return STATUS_INVALID_HANDLE;
        auto it = source->handles.find(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(handle)));
        if (it == source->handles.end()) return STATUS_INVALID_HANDLE;
        body = it->second.body;
        granted = it->second.granted;
        // The copy's own reference keeps the object while the lock is dropped.
        HeaderOf(body)->references.fetch_add(1, std::memory_order_relaxed);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (access) {
        // GENERIC_ALL is expanded before the comparison, so it succeeds only if the source handle
        // has the type's full rights.
        const ACCESS_MASK asked = MapGeneric(*access, HeaderOf(body)->type);
        // No security descriptors here: a copy never grants more than the handle it copies.
        if (asked & ~granted) status = STATUS_ACCESS_DENIED;
        granted = asked;
    }
    if (NT_SUCCESS(status)) status = ObInsertHandle(target, body, granted, false, copy);
    if (NT_SUCCESS(status) && inherit) {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        auto it = target->handles.find(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(*copy)));
        if (it != target->handles.end()) it->second.inherit = true;
    }
    // Drops the temporary reference on success and failure alike; after success the new handle
    // holds its own.
    ObDereferenceObject(body);
    return status;
}

size_t ObHandleCount(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    return process->handles.size();
}

// The caller owns the one reference the process starts with. Null when the process type does not
// exist yet or memory runs out.
PEPROCESS PsCreateSimProcess(const char* name, bool is32Bit, PEPROCESS inheritFrom) {
    void* body = ObCreateObject(g_processType, sizeof(EPROCESS));
    if (!body) return nullptr;
    // Overwrites the zeroed body with a constructed one; the id is filled in under the lock below.
    auto* process = new (body) EPROCESS{0, name ? name : "", is32Bit, false, kFirstHandle, {}};
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        process->id = g_ob.nextProcessId;
        g_ob.nextProcessId += 4;
        g_ob.processes.push_back(process);
        if (inheritFrom) {
            // The child finds each inheritable handle at the parent's value, with its access.
            try {
                for (const auto& [value, entry] : inheritFrom->handles) {
                    if (!entry.inherit) continue;
                    // Inserted before the two counts are raised, so an insert that throws leaves
                    // the object's counts matching the tables.
                    process->handles.emplace(value, entry);
                    ++HeaderOf(entry.body)->handles;
                    HeaderOf(entry.body)->references.fetch_add(1, std::memory_order_relaxed);
                }
            } catch (const std::bad_alloc&) {
            }
            // Starts the child's new handles past the parent's: if the parent's next value is 24,
            // so is the child's, and none can collide with an inherited one.
            process->nextHandle = std::max(process->nextHandle, inheritFrom->nextHandle);
        }
    }
    if (PsInitialSystemProcess)
        NotifyProcessCreated(process, CurrentProcess());  // not for the system process
    return process;
}

bool PsIsProcess32Bit(PEPROCESS process) {
    return process->is32Bit;
}
ULONG PsProcessId(PEPROCESS process) {
    return process->id;
}
const char* PsProcessName(PEPROCESS process) {
    return process->name.c_str();
}

// Ends the process but leaves its object, id and name in place until the last reference goes; the
// creator's reference is not dropped here.
void PsTerminateSimProcess(PEPROCESS process) {
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        if (process->terminated) return;
        // Set first, because ObInsertHandle refuses a terminated process: the table cannot fill
        // again while it is being emptied. It also makes a second call return at once.
        process->terminated = true;
    }
    NotifyProcessEnding(process);  // while its handles and mappings are still there
    CloseAllHandles(process, true);
    MmProcessEnded(process);  // after the clean-ups, which may unmap what they mapped
}

// A thread that has set no process, or set one before the last shutdown, runs in the system
// process. Null when nothing is booted.
PEPROCESS CurrentProcess() {
    if (t_current.process && t_current.generation == g_ob.generation) return t_current.process;
    return PsInitialSystemProcess;
}

// Returns the process that was in effect, so a caller can restore it. Takes no reference, so the
// process must be kept alive while it is set.
PEPROCESS SetCurrentProcess(PEPROCESS process) {
    PEPROCESS previous = CurrentProcess();
    t_current = {process, g_ob.generation};
    return previous;
}

void ObBoot() {
    if (PsInitialSystemProcess) ObShutdown();
    g_eventType = ObCreateObjectType({"Event", nullptr, EVENT_ALL_ACCESS});
    g_semaphoreType = ObCreateObjectType({"Semaphore", nullptr, SEMAPHORE_ALL_ACCESS});
    g_threadType = ObCreateObjectType({"Thread", nullptr, THREAD_ALL_ACCESS});
    // Process is the one type here with a delete routine from the start. The types have to exist
    // before PsCreateSimProcess makes the system process below.
    g_processType = ObCreateObjectType({"Process", DeleteProcess, 0x1FFFFF});
    g_fileType = ObCreateObjectType({"File", nullptr, 0x1F01FF});
    g_ob.nextProcessId = 4;
    ProcessNotifyBoot();
    PsInitialSystemProcess = PsCreateSimProcess("System", false);
}

void ObShutdown() {
    // Quiets reports about dead objects and stops DeleteProcess from running close routines while
    // everything is torn down.
    g_ob.shuttingDown = true;
    std::vector<PEPROCESS> processes;
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        processes = g_ob.processes;
    }
    for (PEPROCESS process : processes) CloseAllHandles(process, false);
    // What is left was referenced and never released; delete it newest first, so that an object's
    // routine still finds the older objects it points to.
    std::vector<std::pair<ULONG64, const ObjectHeader*>> left;
    {
        std::lock_guard<plat::HostMutex> guard(g_ob.lock);
        g_ob.live.ForEach([&](const void* header, ULONG64 sequence) {
            left.emplace_back(sequence, static_cast<const ObjectHeader*>(header));
        });
    }
    // Sorting through reverse iterators puts the highest sequence first: objects created as 1, 2
    // and 3 are deleted as 3, 2, 1.
    std::sort(left.rbegin(), left.rend());
    for (auto& [sequence, header] : left) {
        {
            std::lock_guard<plat::HostMutex> guard(g_ob.lock);
            if (!g_ob.live.Erase(header)) continue;  // went with an object deleted before it
        }
        FreeObject(const_cast<ObjectHeader*>(header));
    }
    std::lock_guard<plat::HostMutex> guard(g_ob.lock);
    // Only after the objects are gone, since FreeObject reads the type to find the delete routine.
    g_ob.types.clear();
    g_ob.processes.clear();
    g_eventType = g_semaphoreType = g_threadType = g_processType = g_fileType = nullptr;
    PsInitialSystemProcess = nullptr;
    // Makes the process slots of all threads stale at once, including threads that this one cannot
    // reach.
    ++g_ob.generation;
    g_ob.shuttingDown = false;
}

}  // namespace plat
