// The monitor-mix snapshots: five slots, A to D saved by the user and E the last live mix. The start
// recalls one of them. Not implemented yet: nothing is recalled.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

constexpr ULONG SNAPSHOT_LAST_SETTINGS = 4;  // slot E

void RecallSnapshot(FunctionDevice& device, ULONG slot);
