#include "platform/win32/heap_api.h"

#include <atomic>
#include <cstdlib>

#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/win_error.h"

namespace {

struct ProcessHeap {};
ProcessHeap g_heap;

std::atomic<ULONG> g_failCountdown{0};

bool InjectedFailure() {
    ULONG left = g_failCountdown.load();
    // A failed exchange reloads left, so concurrent callers each take a different step. From 3,
    // successive calls see 3, 2 and 1, and the third one fails; at 0 the loop is skipped and
    // nothing fails.
    while (left && !g_failCountdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

bool IsHeap(HANDLE heap) {
    return heap == static_cast<HANDLE>(&g_heap);
}

}  // namespace

HANDLE GetProcessHeap() {
    return &g_heap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (!IsHeap(heap) || InjectedFailure()) return nullptr;
    if (plat::win32::UserAttemptFails(plat::win32::UserResource::Heap)) return nullptr;
    if (bytes == 0) bytes = 1;  // a zero-byte block is still a block of its own
    return flags & HEAP_ZERO_MEMORY ? std::calloc(1, bytes) : std::malloc(bytes);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
    if (!IsHeap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(memory);
    return TRUE;
}

namespace plat::win32 {

void HeapFailAllocation(ULONG nth) {
    g_failCountdown.store(nth);
}

}  // namespace plat::win32
