// The driver's allocation operators: every block is non-paged pool with the driver's tag, except what
// is handed to the PnP manager (identifier strings, relation lists), which is paged.
#pragma once

#include "platform/kernel/pool.h"

constexpr ULONG DX610_POOL_TAG = plat::PoolTag("Wdm ");

// Null for a request of 0 bytes, as for a failed allocation.
PVOID AllocateNonPaged(SIZE_T size);
void FreeNonPaged(PVOID block);  // ignores null

// Paged pool with the driver's tag, at PASSIVE_LEVEL; released with ExFreePool by whoever takes it.
PVOID AllocatePaged(SIZE_T size);
