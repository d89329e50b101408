// The driver's allocation operators: every block is non-paged pool with the driver's tag.
#pragma once

#include "platform/kernel/pool.h"

constexpr ULONG DX610_POOL_TAG = plat::PoolTag("Wdm ");

// Null for a request of 0 bytes, as for a failed allocation.
PVOID AllocateNonPaged(SIZE_T size);
void FreeNonPaged(PVOID block);  // ignores null
