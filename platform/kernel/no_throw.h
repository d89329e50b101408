// Published routines return a status and never throw: an allocation failure inside the platform's own
// bookkeeping becomes STATUS_INSUFFICIENT_RESOURCES at the routine's edge.
#pragma once

#include <new>

#include "platform/kernel/ntdef.h"

namespace plat {

template <typename Routine>
NTSTATUS NoThrow(Routine routine) noexcept {
    try {
        return routine();
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

}  // namespace plat
