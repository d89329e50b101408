/*
 * Wraps the kernel pool under one tag, turning a 0-byte request into null before the pool
 * allocator sees it.
 */
#include "usb-driver/transfer/allocation.h"

PVOID AllocateNonPaged(SIZE_T size) {
    if (size == 0) return nullptr;
    return ExAllocatePoolWithTag(NonPagedPool, size, DX610_POOL_TAG);
}

void FreeNonPaged(PVOID block) {
    if (block) ExFreePoolWithTag(block, DX610_POOL_TAG);
}

PVOID AllocatePaged(SIZE_T size) {
    if (size == 0) return nullptr;
    return ExAllocatePoolWithTag(PagedPool, size, DX610_POOL_TAG);
}
