// The handlers of the control panel's main-page requests: master-fader mode and surface protocol, the
// start-up recall, the pending monitor mix, the snapshots, the surface settings and device status,
// and the input source (also the ASIO driver's clock source). Each runs once the dispatcher has
// checked its lengths.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

NTSTATUS OnSetMasterFaderMode(FunctionDevice& device, PIRP irp);  // 0 or 1; other values ignored
NTSTATUS OnSetSurfaceMode(FunctionDevice& device, PIRP irp);      // 0 or 1; other values ignored
NTSTATUS OnSetStartupRecall(FunctionDevice& device, PIRP irp);    // PairRequest: flag, boot snapshot
// PairRequest: channel and value, applied by the next processed surface report; channels above 3 are
// ignored. Each marks the settings dirty, so the report that applies the value wakes the writer.
NTSTATUS OnSetMonitorLevel(FunctionDevice& device, PIRP irp);
NTSTATUS OnSetMonitorPan(FunctionDevice& device, PIRP irp);
NTSTATUS OnSetMonitorMute(FunctionDevice& device, PIRP irp);
// The slot as received; the snapshots check their own range.
NTSTATUS OnSaveSnapshot(FunctionDevice& device, PIRP irp);
NTSTATUS OnRecallSnapshot(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetSurfaceSettings(FunctionDevice& device, PIRP irp);  // SurfaceSettings
NTSTATUS OnGetDeviceStatus(FunctionDevice& device, PIRP irp);     // DeviceStatus
// 0 analog, any other value digital: a ramped switch at the next processed report; the value as
// received is kept and written as the setting.
NTSTATUS OnSetInputMode(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetInputMode(FunctionDevice& device, PIRP irp);
