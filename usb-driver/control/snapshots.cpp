/*
 * Stores the monitor mix as fixed-size binary records and brings it back. Saving copies the live
 * level, pan and mute of each channel into a record and writes it under the slot's name. Recalling
 * reads a record, or builds the default mix, and hands it to the surface's pending setters instead
 * of changing the live mix directly.
 */
#include "usb-driver/control/snapshots.h"

#include "usb-driver/control/settings.h"
#include "usb-driver/device/function_device.h"

namespace {

constexpr size_t SNAPSHOT_LETTER = 8;  // the X of "SnapshotX"

// The slot comes from a user's request: only a checked slot may become a value name.
struct SnapshotName {
    // The initializer fills the text before this body replaces the X, so slot 2 gives "SnapshotC"
    // with its terminator intact.
    explicit SnapshotName(ULONG slot) { text[SNAPSHOT_LETTER] = static_cast<WCHAR>(u'A' + slot); }
    WCHAR text[10] = u"SnapshotX";
};

SnapshotRecord LiveMix(const SurfaceState& state) {
    // Zeroed first because the mute bits are only ever ORed in: channels 0 and 2 muted give 1 | 4
    // = 5.
    SnapshotRecord record{};
    record.format = SNAPSHOT_FORMAT;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        record.level[c] = state.level[c];
        record.pan[c] = state.pan[c];
        if (state.mute[c]) record.muteMask |= static_cast<UCHAR>(1u << c);
    }
    return record;
}

SnapshotRecord DefaultMix() {
    // The zeroed muteMask leaves every channel of the default mix unmuted.
    SnapshotRecord record{};
    record.format = SNAPSHOT_FORMAT;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        record.level[c] = CREATED_MONITOR_LEVEL;
        record.pan[c] = CREATED_MONITOR_PAN;
    }
    return record;
}

void WriteSnapshot(const SurfaceState& state, RegistryKeyObject& parameters, ULONG slot) {
    const SnapshotRecord record = LiveMix(state);
    parameters.WriteBinary(SnapshotName(slot).text, &record, sizeof record);
}

// Absent or too long for a record: the default mix. Shorter than a record or of another format: none,
// since the bytes it lacks would be guesses.
bool ReadSnapshot(RegistryKeyObject& parameters, ULONG slot, SnapshotRecord& record) {
    ULONG type = REG_NONE;
    ULONG length = 0;
    if (!NT_SUCCESS(parameters.QueryValue(SnapshotName(slot).text, &type, &record, sizeof record, &length))) {
        record = DefaultMix();
        return true;
    }
    // A shorter value still queries successfully, so the length has to be compared here; 9 bytes
    // are refused.
    return length == sizeof record && record.format == SNAPSHOT_FORMAT;
}

}  // namespace

void SaveSnapshot(FunctionDevice& device, ULONG slot) {
    // Slot 4 is refused here, since it belongs to WriteLastSettingsSnapshot.
    if (slot >= SNAPSHOT_USER_SLOTS || !device.surface) return;
    RegistryKeyObject parameters;
    OpenParametersForWrite(parameters);
    if (parameters.IsOpen()) WriteSnapshot(*device.surface, parameters, slot);
}

void WriteLastSettingsSnapshot(FunctionDevice& device, RegistryKeyObject& parameters) {
    WriteSnapshot(*device.surface, parameters, SNAPSHOT_LAST_SETTINGS);
}

void RecallSnapshot(FunctionDevice& device, ULONG slot) {
    if (slot > SNAPSHOT_LAST_SETTINGS || !device.surface) return;
    RegistryKeyObject parameters;
    // Opened for writing although nothing is written: this creates a missing key, so the recall
    // goes on to the default mix instead of stopping at a closed key.
    OpenParametersForWrite(parameters);
    SnapshotRecord record{};
    if (!parameters.IsOpen() || !ReadSnapshot(parameters, slot, record)) return;
    SurfaceState& state = *device.surface;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        SetPendingMonitorLevel(state, c, record.level[c]);
        SetPendingMonitorPan(state, c, record.pan[c]);
        // Undoes the packing of LiveMix: with a mask of 5, channel 2 gets (5 >> 2) & 1 = 1 and
        // channel 1 gets 0.
        SetPendingMonitorMute(state, c, static_cast<UCHAR>((record.muteMask >> c) & 1));
    }
    // Requested once, after the values of all channels are pending.
    RequestStateNotify(state);
}
