// User threads: made in the creating thread's process and tracked by the scheduler, so they must block
// only in platform waits (WaitForSingleObject, Sleep, ...). A thread handle is waitable and is
// signalled when the thread's routine has returned.
#pragma once

#include "platform/win32/win_types.h"

using PTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using LPTHREAD_START_ROUTINE = PTHREAD_START_ROUTINE;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

constexpr ACCESS_MASK THREAD_SET_INFORMATION = 0x0020;
constexpr ACCESS_MASK THREAD_QUERY_INFORMATION = 0x0040;

// The stack size is ignored; CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then what its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Priorities relative to the normal class. They are kept (a platform thread's as its kernel priority)
// but the simulation does not schedule by them.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

DWORD GetCurrentThreadId();

// Virtual time; Sleep(0) yields once.
void Sleep(DWORD milliseconds);
