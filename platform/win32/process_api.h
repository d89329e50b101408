// What a user process tells about itself.
#pragma once

#include "platform/win32/win_types.h"

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

DWORD GetCurrentProcessId();
// Every simulated process runs in the normal class; 0 with the error for a handle that is no process.
DWORD GetPriorityClass(HANDLE process);
