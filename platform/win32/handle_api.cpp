#include "platform/win32/handle_api.h"

#include "platform/kernel/object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/win_error.h"

namespace {
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}  // namespace

HANDLE GetCurrentProcess() {
    return NtCurrentProcess();
}

HANDLE GetCurrentThread() {
    return kCurrentThread;
}

BOOL CloseHandle(HANDLE handle) {
    // Pseudo handles are constants with no reference to give up, so they succeed before the kernel
    // is asked.
    if (handle == GetCurrentProcess() || handle == kCurrentThread) return TRUE;
    NTSTATUS status = plat::ObCloseHandle(handle, UserMode);
    if (NT_SUCCESS(status)) return TRUE;
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
    if (mask & ~HANDLE_FLAG_INHERIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(mask & HANDLE_FLAG_INHERIT)) return TRUE;
    NTSTATUS status = plat::ObSetHandleInherit(object, (flags & HANDLE_FLAG_INHERIT) != 0);
    if (NT_SUCCESS(status)) return TRUE;
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options) {
    if (!target || (options & ~DUPLICATE_SAME_ACCESS)) {
        SetLastError(target ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PVOID from = nullptr;
    PVOID to = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(sourceProcess, 0, *PsProcessType, UserMode, &from, nullptr);
    if (NT_SUCCESS(status))
        status = ObReferenceObjectByHandle(targetProcess, 0, *PsProcessType, UserMode, &to, nullptr);
    if (NT_SUCCESS(status)) {
        const ACCESS_MASK access = desiredAccess;
        status = plat::ObDuplicateHandle(static_cast<PEPROCESS>(from), source, static_cast<PEPROCESS>(to),
                                         options & DUPLICATE_SAME_ACCESS ? nullptr : &access,
                                         inheritHandle != FALSE, target);
    }
    if (to) ObDereferenceObject(to);
    if (from) ObDereferenceObject(from);
    if (NT_SUCCESS(status)) return TRUE;
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}
