// The Win32 error code that an NTSTATUS stands for, as user mode reports a failed system call.
#pragma once

#include "platform/kernel/ntdef.h"

// Statuses without a code of their own give ERROR_MR_MID_NOT_FOUND; a status carrying a Win32 code
// (facility 7) gives that code.
ULONG RtlNtStatusToDosError(NTSTATUS status);
