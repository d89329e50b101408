// The base types of user-mode code, over the kernel's own (DWORD, HANDLE, GUID... come from there).
#pragma once

#include "platform/kernel/ntdef.h"

using BOOL = int;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using INT = int;
using UINT = unsigned int;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PULONG = ULONG*;
using PLONG = LONG*;
using LPLONG = LONG*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using PSTR = char*;
using LPCSTR = const char*;
using LPHANDLE = HANDLE*;
using DWORD_PTR = ULONG_PTR;
using INT_PTR = LONG_PTR;

// Left incomplete: it only makes HWND a pointer type of its own, which other handles do not
// convert to.
struct HWND__;
using HWND = HWND__*;

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

// All bits set, not null, so a null test misses it. A macro, because reinterpret_cast cannot
// appear in a constant expression.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
constexpr DWORD INFINITE = 0xFFFFFFFF;
// Counts the terminating null, leaving 259 characters.
constexpr DWORD MAX_PATH = 260;
constexpr int ANYSIZE_ARRAY = 1;

// The caller sets nLength to the size of this structure.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
