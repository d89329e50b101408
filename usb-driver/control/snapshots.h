// The monitor-mix snapshots under "Parameters": slots 0 to 3 (values "SnapshotA" to "SnapshotD")
// saved by the user, slot 4 ("SnapshotE") the last live mix that the settings writer keeps. Each is
// a 10-byte SnapshotRecord; a recall hands the stored mix to the surface state as pending values,
// which the next processed report makes live.
#pragma once

#include "platform/classlib/registry_key_object.h"
#include "usb-driver/surface/surface_state.h"

class FunctionDevice;

constexpr ULONG SNAPSHOT_USER_SLOTS = 4;     // 0-3
constexpr ULONG SNAPSHOT_LAST_SETTINGS = 4;  // slot E
constexpr UCHAR SNAPSHOT_FORMAT = 1;

struct SnapshotRecord {
    UCHAR format;  // SNAPSHOT_FORMAT
    UCHAR level[MONITOR_CHANNELS];
    UCHAR pan[MONITOR_CHANNELS];
    UCHAR muteMask;  // bit i: channel i muted
};
static_assert(sizeof(SnapshotRecord) == 10);

// Slot 0-3: the live mix as a snapshot; any other slot writes nothing. PASSIVE_LEVEL.
void SaveSnapshot(FunctionDevice& device, ULONG slot);
// Slot 0-4: requests the stored mix as pending values; any other slot changes nothing. A slot never
// saved (or holding more than a record) gives the default mix; a short record or another format
// leaves the mix as it is. PASSIVE_LEVEL.
void RecallSnapshot(FunctionDevice& device, ULONG slot);
// Slot 4 from the live mix, into the settings writer's open "Parameters" key; the device has its
// surface state.
void WriteLastSettingsSnapshot(FunctionDevice& device, RegistryKeyObject& parameters);
