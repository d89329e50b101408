#include "usb-driver/control/panel_requests.h"

#include "shared/panel_records.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/control/settings.h"
#include "usb-driver/control/snapshots.h"
#include "usb-driver/device/function_device.h"

static_assert(sizeof(DeviceStatus) == DEVICE_STATUS_MIX_BYTES);
static_assert(MONITOR_MIX_CHANNELS == MONITOR_CHANNELS);

namespace {

constexpr ULONG MODE_MAX = 1;

UCHAR LowByte(ULONG value) {
    return static_cast<UCHAR>(value & 0xFF);
}

// The pair's channel and second value to one of the surface's pending-mix setters.
template <class Set>
NTSTATUS SetPendingMix(FunctionDevice& device, PIRP irp, Set set) {
    const PairRequest pair = RequestInput<PairRequest>(irp);
    set(*device.surface, LowByte(pair.first), pair.second);
    MarkSettingsDirty(device);
    return RequestDone(irp);
}

}  // namespace

// Both modes take effect at once, so the writer saves them at once: a shutdown or removal right after
// the change still keeps it.
NTSTATUS OnSetMasterFaderMode(FunctionDevice& device, PIRP irp) {
    const ULONG mode = RequestInput<ULONG>(irp);
    if (mode <= MODE_MAX) {
        SetMasterFaderMode(*device.surface, mode);
        WakeSettingsWriter(device);
    }
    return RequestDone(irp);
}

NTSTATUS OnSetSurfaceMode(FunctionDevice& device, PIRP irp) {
    const ULONG protocol = RequestInput<ULONG>(irp);
    if (protocol <= MODE_MAX) {
        SetSurfaceProtocol(*device.surface, protocol);
        WakeSettingsWriter(device);
    }
    return RequestDone(irp);
}

// A slot, mode or channel that the next start would read as its default is ignored: kept, it would
// mean one thing now and another after the restart.
NTSTATUS OnSetStartupRecall(FunctionDevice& device, PIRP irp) {
    const PairRequest pair = RequestInput<PairRequest>(irp);
    if (!SettingAccepts(SETTING_BOOT_SNAPSHOT, LowByte(pair.second))) return RequestDone(irp);
    device.recallAtBoot = pair.first != 0 ? 1 : 0;
    device.bootSnapshot = LowByte(pair.second);
    WakeSettingsWriter(device);  // nothing waits for a report to apply it
    return RequestDone(irp);
}

NTSTATUS OnSetMonitorLevel(FunctionDevice& device, PIRP irp) {
    return SetPendingMix(device, irp, [](SurfaceState& s, UCHAR channel, ULONG level) {
        SetPendingMonitorLevel(s, channel, LowByte(level));
    });
}

NTSTATUS OnSetMonitorPan(FunctionDevice& device, PIRP irp) {
    return SetPendingMix(device, irp, [](SurfaceState& s, UCHAR channel, ULONG pan) {
        SetPendingMonitorPan(s, channel, LowByte(pan));
    });
}

NTSTATUS OnSetMonitorMute(FunctionDevice& device, PIRP irp) {
    return SetPendingMix(device, irp, [](SurfaceState& s, UCHAR channel, ULONG mute) {
        SetPendingMonitorMute(s, channel, mute != 0 ? 1 : 0);
    });
}

NTSTATUS OnSaveSnapshot(FunctionDevice& device, PIRP irp) {
    SaveSnapshot(device, RequestInput<ULONG>(irp));
    return RequestDone(irp);
}

NTSTATUS OnRecallSnapshot(FunctionDevice& device, PIRP irp) {
    RecallSnapshot(device, RequestInput<ULONG>(irp));
    return RequestDone(irp);
}

NTSTATUS OnGetSurfaceSettings(FunctionDevice& device, PIRP irp) {
    const SurfaceSettings settings{GetMasterFaderMode(*device.surface), GetSurfaceProtocol(*device.surface),
                                   device.recallAtBoot, device.bootSnapshot};
    return RequestReply(irp, settings);
}

NTSTATUS OnGetDeviceStatus(FunctionDevice& device, PIRP irp) {
    DeviceStatus status;
    GetMonitorMix(*device.surface, &status);
    return RequestReply(irp, status);
}

NTSTATUS OnSetInputMode(FunctionDevice& device, PIRP irp) {
    const ULONG mode = RequestInput<ULONG>(irp);
    if (!SettingAccepts(SETTING_INPUT_MODE, mode)) return RequestDone(irp);
    device.inputMode = mode;
    RequestInputSource(*device.surface, mode != 0 ? 1 : 0);
    WriteSetting(SETTING_INPUT_MODE, mode);
    return RequestDone(irp);
}

NTSTATUS OnGetInputMode(FunctionDevice& device, PIRP irp) {
    return RequestReply(irp, ULONG{device.inputMode});
}
