// The system directory and kernel32's string copies.
#pragma once

#include "platform/win32/win_types.h"

// Every simulated machine has its system files here.
inline constexpr char kSystemDirectory[] = "C:\\Windows\\System32";

// The length written (without the NUL), or the size needed with the NUL when the buffer is too small.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
LPSTR lstrcatA(LPSTR destination, LPCSTR source);
int lstrlenA(LPCSTR text);
