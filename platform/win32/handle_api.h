// Closing a handle of the calling process, whatever it stands for (file, event, semaphore, thread).
#pragma once

#include "platform/win32/win_types.h"

// The pseudo handles of the calling process and thread; closing them does nothing.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// Closing the last handle of a file sends its driver the clean-up in the calling process.
BOOL CloseHandle(HANDLE handle);
