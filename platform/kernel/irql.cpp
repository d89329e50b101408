#include "platform/kernel/irql.h"

#include "platform/kernel/irql_level.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace plat::detail {
constinit thread_local KIRQL t_irql = PASSIVE_LEVEL;
}  // namespace plat::detail

KIRQL KeGetCurrentIrql() {
    return plat::CurrentIrql();
}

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
