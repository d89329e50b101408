#include "platform/win32/handle_api.h"

#include "platform/kernel/object.h"
#include "platform/win32/last_error.h"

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
    if (handle == GetCurrentProcess() || handle == kCurrentThread) return TRUE;
    NTSTATUS status = plat::ObCloseHandle(handle, UserMode);
    if (NT_SUCCESS(status)) return TRUE;
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}
