// Milliseconds of the machine's virtual clock since boot (winmm's timeGetTime and kernel32's tick count).
#pragma once

#include "platform/win32/win_types.h"

DWORD timeGetTime();
DWORD GetTickCount();
