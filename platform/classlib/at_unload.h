// Routines that run when the driver unloads, after its unload hook, the last registered first. May be
// registered before the driver's entry runs (from static initialisers).
#pragma once

#include "platform/kernel/ntdef.h"

using AtUnloadRoutine = void (*)(PVOID context);

NTSTATUS AtUnload(AtUnloadRoutine routine,
                  PVOID context = nullptr);  // STATUS_INSUFFICIENT_RESOURCES when full
void RunAtUnloadRoutines();
