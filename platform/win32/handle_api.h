// Closing a handle of the calling process, whatever it stands for (file, event, semaphore, thread).
#pragma once

#include "platform/win32/win_types.h"

// The pseudo handles of the calling process and thread; closing them does nothing.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// Closing the last handle of a file sends its driver the clean-up in the calling process.
BOOL CloseHandle(HANDLE handle);

constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// Only HANDLE_FLAG_INHERIT is known: whether child processes made with inheritance get the handle.
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
// A copy of a handle of one process in another, both named by process handles (or
// GetCurrentProcess()); with DUPLICATE_SAME_ACCESS the copy has the source's access, otherwise the
// desired one in the type's specific rights (of the generic ones only GENERIC_ALL is mapped), which may
// not exceed it. Other options are refused with ERROR_NOT_SUPPORTED.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);
