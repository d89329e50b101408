#include "platform/kernel/irql.h"

#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

namespace plat {

KIRQL RaiseIrqlWithoutPoint(KIRQL newIrql) {
    if (newIrql < t_irql) VerifierReport("KeRaiseIrql to %u below the current IRQL %u", newIrql, t_irql);
    const KIRQL old = t_irql;
    t_irql = newIrql;
    return old;
}

void LowerIrqlWithoutPoint(KIRQL newIrql) {
    if (newIrql > t_irql) VerifierReport("KeLowerIrql to %u above the current IRQL %u", newIrql, t_irql);
    t_irql = newIrql;
}

}  // namespace plat

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    *oldIrql = plat::RaiseIrqlWithoutPoint(newIrql);
    plat::Scheduler::Get().SchedulingPoint();
}

void KeLowerIrql(KIRQL newIrql) {
    plat::LowerIrqlWithoutPoint(newIrql);
    plat::Scheduler::Get().SchedulingPoint();
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}
