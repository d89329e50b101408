#include "platform/kernel/irql.h"

#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < t_irql)
        plat::VerifierReport("KeRaiseIrql to %u below the current IRQL %u", newIrql, t_irql);
    *oldIrql = t_irql;
    t_irql = newIrql;
    plat::Scheduler::Get().SchedulingPoint();
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql)
        plat::VerifierReport("KeLowerIrql to %u above the current IRQL %u", newIrql, t_irql);
    t_irql = newIrql;
    plat::Scheduler::Get().SchedulingPoint();
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}
