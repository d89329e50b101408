// IRP_MN_START_DEVICE: the lower drivers have started; the platform completes the request with the
// status returned here and marks the device started only when it is not negative.
#include "usb-driver/control/snapshots.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/fpga_download.h"
#include "usb-driver/pipes/usb_layout.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/monitor_mixer.h"

NTSTATUS FunctionDevice::StartDeviceHandler(PIRP irp) {
    irp->IoStatus.Information = 0;
    if (usbDevice.SelectUsbConfiguration(DX610_CONFIGURATION_VALUE, DX610_DESCRIPTOR_LIMIT) !=
        USB_SELECT_SUCCESS) {
        g_trace.Trace(0, "unit %u: configuration not selected\n", unit);
        return STATUS_UNSUCCESSFUL;
    }
    // Every later step relies on the surface state: without it the start makes nothing at all.
    if (!surface) surface = CreateSurfaceState(*this);
    if (!surface) {
        g_trace.Trace(0, "unit %u: no memory for the surface state\n", unit);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DownloadFpgaConfiguration(*this);

    captureRunning = 0;
    playbackSubmitEnable = 1;
    NTSTATUS status;
    if (audioMode != AUDIO_MODE_MIDI_ONLY) {
        status = CreateCaptureResources(*this);
        if (NT_SUCCESS(status)) status = CreateEngineFifos(*this);
        if (NT_SUCCESS(status)) status = InitAsioState(*this);
    } else {
        status = InitAsioState(*this);
    }
    // Made whatever the resources gave: the surface engine writes registers in either case.
    CreateMidiOutPool(*this);
    CreateRegisterWritePool(*this);
    reportPipeState.Exchange(ReportPipeState::Idle);
    if (NT_SUCCESS(status)) {
        StartReportTransfer(*this);
        StartMidiInReads(*this);
    }
    ResetMixer(*surface);
    ApplyStartSettings();
    RecallSnapshot(*this, recallAtBoot != 0 ? ULONG{bootSnapshot} : SNAPSHOT_LAST_SETTINGS);
    SetSurfaceActive(*surface, true);
    settingsStop = 0;
    settingsDirty = 0;
    StartSettingsWriter(*this);
    if (!NT_SUCCESS(status))
        g_trace.Trace(0, "unit %u: start failed (0x%08X)\n", unit, static_cast<unsigned>(status));
    return status;
}

// The settings read at every start, handed to the surface state.
void FunctionDevice::ApplyStartSettings() {
    RegistryKeyObject parameters;
    OpenParameters(parameters);
    tunerInputChannel = ReadSetting(parameters, SETTING_TUNER_INPUT_CHANNEL);
    tuningStandard = ReadSetting(parameters, SETTING_TUNING_STANDARD);
    SetMasterFaderMode(*surface, ReadSetting(parameters, SETTING_MASTER_FADER_MODE));
    SetSurfaceProtocol(*surface, ReadSetting(parameters, SETTING_SURFACE_MODE));
    RequestInputSource(*surface, inputMode != 0);
}
