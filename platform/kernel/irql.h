// IRQL of the calling thread. Each thread of the simulated kernel keeps its own level.
#pragma once

#include "platform/kernel/ntdef.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace plat {

// The same changes with the same checks, without the scheduling point: for the spin-lock routines,
// whose point at the lock word stands for theirs.
KIRQL RaiseIrqlWithoutPoint(KIRQL newIrql);
void LowerIrqlWithoutPoint(KIRQL newIrql);

}  // namespace plat
