/*
 * Turns the user-mode calls on events, semaphores and waits into kernel calls. Creation ends in
 * InsertNew, which puts the initialised object into the calling process's handle table; setting,
 * resetting and releasing look the handle up through a UserObject with the access and type they
 * need. Both wait functions go through Wait, which holds a reference to each object until the
 * kernel wait is over. A failed status becomes the last error on the way out.
 */
#include "platform/win32/sync_api.h"

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/exception.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/object.h"
#include "platform/kernel/thread.h"
#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/user_object.h"
#include "platform/win32/win_error.h"

namespace {

using plat::win32::UserObject;

// A new object's handle in the calling process; the handle keeps the object, the creator's reference goes.
HANDLE InsertNew(void* body, ACCESS_MASK access) {
    HANDLE handle = nullptr;
    NTSTATUS status = plat::win32::UserAttemptFails(plat::win32::UserResource::Handle)
                          ? STATUS_INSUFFICIENT_RESOURCES
                          : plat::ObInsertHandle(plat::CurrentProcess(), body, access, false, &handle);
    // Runs on failure too, so an object that got no handle does not keep the creator's reference.
    // The caller must not use body after this call.
    ObDereferenceObject(body);
    if (!NT_SUCCESS(status)) {
        plat::win32::SetLastErrorFromStatus(status);
        return nullptr;
    }
    // Callers of the create functions may read the last error even after success, to learn whether
    // the object already existed, so an earlier call's code must not remain.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool RefuseName(LPCSTR name) {
    // True means refused, with the last error set. The create functions ask this first, so there
    // is no object to give back.
    if (!name) return false;
    SetLastError(ERROR_NOT_SUPPORTED);
    return true;
}

BOOL Fail(NTSTATUS status) {
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}

struct SemaphoreRelease {
    PKSEMAPHORE semaphore;
    LONG count;
    LONG previous;
};

// Has the form that TryExcept calls, one context pointer: the arguments go in and the previous
// count comes back through the same struct.
void ReleaseInKernel(void* context) {
    auto* release = static_cast<SemaphoreRelease*>(context);
    release->previous = KeReleaseSemaphore(release->semaphore, SEMAPHORE_INCREMENT, release->count, FALSE);
}

bool IsWaitable(POBJECT_TYPE type) {
    return type && (type == *ExEventObjectType || type == *ExSemaphoreObjectType || type == *PsThreadType);
}

// The objects of one wait, referenced as a user-mode caller may reference them, for as long as it
// lasts. Only the handles given take room: most waits are for one object.
class WaitObjects {
  public:
    WaitObjects() = default;
    ~WaitObjects() {
        // Entries from count_ on are uninitialised, so the count must bound the loop.
        for (DWORD i = 0; i < count_; ++i) ObDereferenceObject(bodies_[i]);
    }
    WaitObjects(const WaitObjects&) = delete;
    WaitObjects& operator=(const WaitObjects&) = delete;

    // The object behind the handle, or null with the status of the failed reference.
    PVOID Add(HANDLE handle, NTSTATUS* status) {
        PVOID body = nullptr;
        *status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, UserMode, &body, nullptr);
        // A failed reference is not stored, so the destructor releases just what was taken. The
        // array's bound is kept by Wait, which limits the count before it adds anything.
        if (body) bodies_[count_++] = body;
        return body;
    }
    PVOID* Bodies() { return bodies_; }

  private:
    PVOID bodies_[MAXIMUM_WAIT_OBJECTS];
    DWORD count_ = 0;
};

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    // The upper limit is also the capacity of WaitObjects.
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitObjects objects;
    PVOID* bodies = objects.Bodies();
    for (DWORD i = 0; i < count; ++i) {
        NTSTATUS referenced = STATUS_INVALID_HANDLE;
        PVOID body = objects.Add(handles[i], &referenced);
        // Leaving early here or below still releases the objects added so far, through the
        // destructor of objects.
        if (!body) {
            plat::win32::SetLastErrorFromStatus(referenced);
            return WAIT_FAILED;
        }
        if (!IsWaitable(plat::ObReferencedObjectType(body))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Compares objects, not handles, so two different handles to one event are found as well.
        // A wait for any skips this loop and may name an object twice.
        for (DWORD j = 0; waitAll && j < i; ++j) {
            if (bodies[j] == bodies[i]) {  // one object twice cannot be waited for all at once
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: 5 ms gives -50000. The LL keeps the
    // product in 64 bits. 0 ms gives 0, which tests the objects without blocking, and for INFINITE
    // the value is not used.
    timeout.QuadPart = -10000LL * milliseconds;
    NTSTATUS status =
        KeWaitForMultipleObjects(count, bodies, waitAll ? WaitAll : WaitAny, UserRequest, UserMode, FALSE,
                                 milliseconds == INFINITE ? nullptr : &timeout, nullptr);
    if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
    // A wait for any reports the index of the object that ended it, so with three handles 0 to 2
    // are successes. Error statuses are negative and go on to the failure path.
    if (status >= STATUS_WAIT_0 && static_cast<DWORD>(status) < count)
        return WAIT_OBJECT_0 + static_cast<DWORD>(status);
    plat::win32::SetLastErrorFromStatus(status);
    return WAIT_FAILED;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (RefuseName(name)) return nullptr;
    auto* event = static_cast<PKEVENT>(plat::ObCreateObject(*ExEventObjectType, sizeof(KEVENT)));
    if (!event) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A notification event stays set until it is reset; a synchronization event is reset by the
    // one wait it satisfies. This comes before InsertNew, so no handle names an uninitialised
    // event.
    KeInitializeEvent(event, manualReset ? NotificationEvent : SynchronizationEvent,
                      initialState ? TRUE : FALSE);
    return InsertNew(event, EVENT_ALL_ACCESS);
}

BOOL SetEvent(HANDLE event) {
    UserObject object(event, EVENT_MODIFY_STATE, *ExEventObjectType);
    if (!object) return Fail(object.Status());
    KeSetEvent(object.As<KEVENT>(), EVENT_INCREMENT, FALSE);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    UserObject object(event, EVENT_MODIFY_STATE, *ExEventObjectType);
    if (!object) return Fail(object.Status());
    KeResetEvent(object.As<KEVENT>());
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (RefuseName(name)) return nullptr;
    // A count of 0 is allowed and makes the first waiter block; 2 of a maximum of 1 is refused.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* semaphore =
        static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
    if (!semaphore) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    KeInitializeSemaphore(semaphore, initialCount, maximumCount);
    return InsertNew(semaphore, SEMAPHORE_ALL_ACCESS);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    // Tested before the handle, so a count of 0 reports an invalid parameter even when the handle
    // is bad too.
    if (releaseCount <= 0) return Fail(STATUS_INVALID_PARAMETER);
    UserObject object(semaphore, SEMAPHORE_MODIFY_STATE, *ExSemaphoreObjectType);
    if (!object) return Fail(object.Status());
    // The kernel checks the limit and releases in one step; a release past it raises, and the call
    // fails with that status.
    SemaphoreRelease release{object.As<KSEMAPHORE>(), releaseCount, 0};
    const NTSTATUS status = plat::TryExcept(ReleaseInKernel, &release);
    if (!NT_SUCCESS(status)) return Fail(status);
    // Reached only after a successful release; on failure the caller's variable keeps its value.
    if (previousCount) *previousCount = release.previous;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The parameter's own address serves as an array of one handle.
    return Wait(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return Wait(count, handles, waitAll != FALSE, milliseconds);
}
