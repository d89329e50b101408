// The process heap, as the C library's: enough for the buffers user-mode programs size at run time.
#pragma once

#include "platform/win32/win_types.h"

constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE GetProcessHeap();
// Null when the memory is not there (or a failure was injected); the last error is left alone.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

namespace plat::win32 {

// Makes the nth HeapAlloc from now fail (1: the next one; 0: none).
void HeapFailAllocation(ULONG nth);

}  // namespace plat::win32
