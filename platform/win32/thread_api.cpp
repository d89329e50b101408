/*
 * Runs user threads on the platform's kernel threads and answers for their exit code, priority and
 * id. CreateThread starts the thread behind a gate, makes its handle, then opens the gate with the
 * outcome. The functions that take a handle pass it through Resolve, which may succeed with a null
 * thread when the caller has no thread object; thread-local values then take the place of the
 * object's fields.
 */
#include "platform/win32/thread_api.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/code_accounting.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/user_object.h"
#include "platform/win32/win_error.h"

namespace {

using plat::win32::UserObject;

constexpr LONG kNormalClassBase = 8;  // the kernel priority of THREAD_PRIORITY_NORMAL in the normal class

// Held by a new thread until its creator has given it a handle: a thread whose handle could not be made
// never runs its routine.
struct StartGate {
    KEVENT go;
    // Written before go is set and read after the wait on it, so the event orders the two.
    bool run = false;
};

// Highest, 2, gives 10. Time critical and idle are 15 and -15, which added to the base would give
// 23 and -7, so they get fixed levels.
LONG KernelPriority(int relative) {
    if (relative == THREAD_PRIORITY_TIME_CRITICAL) return 15;
    if (relative == THREAD_PRIORITY_IDLE) return 1;
    return kNormalClassBase + relative;
}

// Undoes KernelPriority and clamps what it would not produce: a kernel priority of 12 is 4 above
// the base and comes back as THREAD_PRIORITY_HIGHEST, 2.
int RelativePriority(LONG kernel) {
    if (kernel >= 15) return THREAD_PRIORITY_TIME_CRITICAL;
    if (kernel <= 1) return THREAD_PRIORITY_IDLE;
    LONG relative = kernel - kNormalClassBase;
    return relative < THREAD_PRIORITY_LOWEST    ? THREAD_PRIORITY_LOWEST
           : relative > THREAD_PRIORITY_HIGHEST ? THREAD_PRIORITY_HIGHEST
                                                : static_cast<int>(relative);
}

bool IsPriority(int priority) {
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Threads the platform did not start (a test's own) have no thread object; they keep theirs here.
thread_local int t_foreignPriority = THREAD_PRIORITY_NORMAL;
std::atomic<DWORD> g_nextForeignId{0x7FFFFFFC};  // counts down, away from the platform's ids
thread_local DWORD t_foreignId = 0;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] {
                                     t_foreignPriority = THREAD_PRIORITY_NORMAL;
                                     t_foreignId = 0;
                                 }),
                                 true);

// The thread a handle names, referenced; the calling thread for its pseudo handle (null when it has
// no thread object).
struct ThreadRef {
    // For a real handle this owns the reference that keeps thread valid, so the pointer must not
    // be used after the struct is gone.
    UserObject object;
    PETHREAD thread = nullptr;
    bool current = false;
};

bool Resolve(HANDLE handle, ACCESS_MASK access, ThreadRef* ref) {
    // The pseudo handle is answered without a table lookup or access check. Success does not
    // promise a thread object, so callers must test ref->thread.
    if (handle == GetCurrentThread()) {
        ref->current = true;
        ref->thread = PsGetCurrentThread();
        return true;
    }
    ref->object = UserObject(handle, access, *PsThreadType);
    if (!ref->object) {
        plat::win32::SetLastErrorFromStatus(ref->object.Status());
        return false;
    }
    ref->thread = ref->object.As<ETHREAD>();
    return true;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!startAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (creationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Comes after the argument checks, so refused calls do not count. A creation that gets through
    // asks twice, here for the thread and below for the handle.
    if (plat::win32::UserAttemptFails(plat::win32::UserResource::Thread)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Shared with the new thread's lambda, because this function may return while the thread is
    // still using the gate.
    std::shared_ptr<StartGate> gate;
    PETHREAD thread = nullptr;
    PEPROCESS process = plat::CurrentProcess();
    try {
        gate = std::make_shared<StartGate>();
        KeInitializeEvent(&gate->go, NotificationEvent, FALSE);
        std::string name = std::string(plat::PsProcessName(process)) + " thread";
        thread = plat::StartThread(name.c_str(), process, [gate, startAddress, parameter] {
            KeWaitForSingleObject(&gate->go, UserRequest, UserMode, FALSE, nullptr);
            if (!gate->run) return;
            DWORD code;
            {
                plat::CodeCall call(reinterpret_cast<const void*>(startAddress));
                code = startAddress(parameter);
            }
            // Stored before the thread ends, so GetExitCodeThread finds it once its wait on the
            // thread succeeds.
            PsGetCurrentThread()->ExitStatus = static_cast<NTSTATUS>(code);
        });
    } catch (const std::bad_alloc&) {
    }
    // Covers both a failed allocation above and a null result from StartThread.
    if (!thread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->Priority = kNormalClassBase;  // before the gate opens, so the thread sees it
    HANDLE handle = nullptr;
    NTSTATUS status = plat::win32::UserAttemptFails(plat::win32::UserResource::Handle)
                          ? STATUS_INSUFFICIENT_RESOURCES
                          : plat::ObInsertHandle(process, thread, THREAD_ALL_ACCESS, false, &handle);
    gate->run = NT_SUCCESS(status);
    // Written before the gate opens, so the new routine can already read its id there. On failure
    // the caller's variable is left alone.
    if (gate->run && threadId) *threadId = thread->Id;
    // The gate opens after a failed insert as well; otherwise the thread would wait for ever
    // instead of ending without running its routine.
    KeSetEvent(&gate->go, IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(thread);
    if (!NT_SUCCESS(status)) {
        plat::win32::SetLastErrorFromStatus(status);
        return nullptr;
    }
    return handle;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    ThreadRef ref;
    if (!Resolve(handle, THREAD_QUERY_INFORMATION, &ref)) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ref.current || !ref.thread) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    // A timeout of 0 asks whether the thread has ended without blocking. ExitStatus is read only
    // when it has.
    LARGE_INTEGER now{};
    bool ended = KeWaitForSingleObject(ref.thread, UserRequest, UserMode, FALSE, &now) == STATUS_WAIT_0;
    *exitCode = ended ? static_cast<DWORD>(ref.thread->ExitStatus) : STILL_ACTIVE;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    // KernelPriority adds whatever it is given to the base, so a value such as 5 has to be stopped
    // here.
    if (!IsPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadRef ref;
    if (!Resolve(handle, THREAD_SET_INFORMATION, &ref)) return FALSE;
    // The access is atomic because other threads may read or set the same priority at that moment;
    // relaxed order is enough, as it publishes no other data.
    if (ref.thread)
        std::atomic_ref<LONG>(ref.thread->Priority)
            .store(KernelPriority(priority), std::memory_order_relaxed);
    else
        t_foreignPriority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    ThreadRef ref;
    if (!Resolve(handle, THREAD_QUERY_INFORMATION, &ref)) return THREAD_PRIORITY_ERROR_RETURN;
    // The value kept for such a thread is already relative and needs no conversion.
    if (!ref.thread) return t_foreignPriority;
    return RelativePriority(std::atomic_ref<LONG>(ref.thread->Priority).load(std::memory_order_relaxed));
}

DWORD GetCurrentThreadId() {
    if (PETHREAD self = PsGetCurrentThread()) return self->Id;
    // 0 means no id yet. The first such thread gets 0x7FFFFFFC and the next 0x7FFFFFF8; fetch_sub
    // is atomic and returns the value before the step, so two threads asking at once get different
    // ids.
    if (!t_foreignId) t_foreignId = g_nextForeignId.fetch_sub(4);
    return t_foreignId;
}

void Sleep(DWORD milliseconds) {
    // Taken as a number, INFINITE would be a finite delay of about 49.7 days, so it becomes a wait
    // without a timeout.
    if (milliseconds == INFINITE) {
        KeWaitForMultipleObjects(0, nullptr, WaitAny, UserRequest, UserMode, FALSE, nullptr, nullptr);
        return;
    }
    LARGE_INTEGER interval;
    // Relative, in units of 100 ns: 5 ms is -50000. Zero becomes -1, the shortest relative delay.
    interval.QuadPart = milliseconds ? -10000LL * milliseconds : -1;
    KeDelayExecutionThread(UserMode, FALSE, &interval);
}
