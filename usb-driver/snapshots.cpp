#include "usb-driver/snapshots.h"

// Not implemented yet: reading the snapshot and applying it to the mixer.
void RecallSnapshot(FunctionDevice&, ULONG) {}
void SaveSnapshot(FunctionDevice&, ULONG) {}
