// IRQL of the calling thread. Each thread of the simulated kernel keeps its own level.
#pragma once

#include "platform/kernel/ntdef.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();
