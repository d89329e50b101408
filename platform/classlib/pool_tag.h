// The pool tag of the library's own allocations; they are the driver's, so they carry the drivers' tag.
#pragma once

#include "platform/kernel/pool.h"

constexpr ULONG CLASSLIB_POOL_TAG = plat::PoolTag("Wdm ");
