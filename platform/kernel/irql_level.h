// The calling thread's IRQL as the platform's own routines change it: read and written in place,
// with the checks of KeRaiseIrql and KeLowerIrql, without their scheduling point. For the spin-lock
// routines, whose point at the lock word stands for theirs. Internal to the platform.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/verifier.h"

namespace plat {

namespace detail {
// Only its own thread reads or writes it: no atomics.
extern constinit thread_local KIRQL t_irql;
}  // namespace detail

inline KIRQL CurrentIrql() {
    return detail::t_irql;
}

inline KIRQL RaiseIrqlWithoutPoint(KIRQL newIrql) {
    const KIRQL old = detail::t_irql;
    if (newIrql < old) VerifierReport("KeRaiseIrql to %u below the current IRQL %u", newIrql, old);
    detail::t_irql = newIrql;
    return old;
}

inline void LowerIrqlWithoutPoint(KIRQL newIrql) {
    if (newIrql > detail::t_irql)
        VerifierReport("KeLowerIrql to %u above the current IRQL %u", newIrql, detail::t_irql);
    detail::t_irql = newIrql;
}

}  // namespace plat
