// The monitor-mix snapshots: five slots, A to D saved by the user and E the last live mix. The start
// recalls one of them. Not implemented yet: nothing is recalled.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

constexpr ULONG SNAPSHOT_LAST_SETTINGS = 4;  // slot E

// Slot 0-3: the live mix as a snapshot. PASSIVE_LEVEL.
void SaveSnapshot(FunctionDevice& device, ULONG slot);
// Slot 0-4: requests the stored mix as pending values. PASSIVE_LEVEL.
void RecallSnapshot(FunctionDevice& device, ULONG slot);
