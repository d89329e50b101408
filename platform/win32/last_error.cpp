#include "platform/win32/last_error.h"

#include "platform/kernel/thread.h"
#include "platform/win32/status_error.h"

namespace {
thread_local DWORD t_lastError = 0;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] { t_lastError = 0; }), true);
}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

namespace plat::win32 {

DWORD SetLastErrorFromStatus(NTSTATUS status) {
    t_lastError = RtlNtStatusToDosError(status);
    return t_lastError;
}

}  // namespace plat::win32
