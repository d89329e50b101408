/*
 * Runs one settings operation on the device and then reports the writer's counters in the same
 * record, so a test sees them as they stand after its request. Probe runs nothing and goes
 * straight to the report.
 */
#include "usb-driver/test/snapshot_test_entry.h"

#include "usb-driver/control/snapshots.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/test/device_pacing.h"
#include "usb-driver/test/test_entry_device.h"

DX610_EXPORT NTSTATUS DX610TestSettingsCall(PDEVICE_OBJECT fdo, Dx610SettingsCall* call) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !call) return STATUS_INVALID_PARAMETER;
    switch (call->operation) {
        case Dx610SettingsOperation::SaveSnapshot: SaveSnapshot(*device, call->argument); break;
        case Dx610SettingsOperation::RecallSnapshot: RecallSnapshot(*device, call->argument); break;
        case Dx610SettingsOperation::MarkSettingsDirty: MarkSettingsDirty(*device); break;
        case Dx610SettingsOperation::SetSaveTime:
            // With no slot free in the pacing table the call ends here and, like an unknown
            // operation, leaves the results unwritten.
            if (NTSTATUS status = SetPacedStepTime(*device, PacedStep::SettingsSave, call->argument);
                !NT_SUCCESS(status))
                return status;
            break;
        case Dx610SettingsOperation::Probe: break;
        default: return STATUS_INVALID_PARAMETER;
    }
    call->saves = static_cast<uint32_t>(device->settingsSaves.Acquire());
    call->saving = device->settingsSaving.Acquire();
    call->dirty = device->settingsDirty.Acquire();
    return STATUS_SUCCESS;
}
