// The calling thread's last Win32 error.
#pragma once

#include "platform/win32/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

namespace plat::win32 {

// Sets the last error from a failed status; returns the code set.
DWORD SetLastErrorFromStatus(NTSTATUS status);

}  // namespace plat::win32
