#include "usb-driver/control/settings_writer.h"

#include "usb-driver/control/snapshots.h"
#include "usb-driver/device/function_device.h"

namespace {

// Write errors are ignored: the next change saves everything again.
void SaveToParameters(FunctionDevice& device) {
    RegistryKeyObject parameters;
    OpenParametersForWrite(parameters);
    if (!parameters.IsOpen()) return;
    SaveSettings(device, parameters);
}

bool TakeSaveWanted(FunctionDevice& device) {
    return device.settingsSaveWanted.Take() != 0;
}

}  // namespace

void SaveSurfaceSettings(FunctionDevice& device, RegistryKeyObject& parameters) {
    const SurfaceState& surface = *device.surface;
    parameters.WriteDword(SETTINGS[SETTING_MASTER_FADER_MODE].name, GetMasterFaderMode(surface));
    parameters.WriteDword(SETTINGS[SETTING_SURFACE_MODE].name, GetSurfaceProtocol(surface));
    parameters.WriteDword(SETTINGS[SETTING_RECALL_AT_BOOT].name, device.recallAtBoot ? 1 : 0);
    WriteLastSettingsSnapshot(device, parameters);
}

void SaveStartupSettings(FunctionDevice& device, RegistryKeyObject& parameters) {
    parameters.WriteDword(SETTINGS[SETTING_BOOT_SNAPSHOT].name, device.bootSnapshot);
    parameters.WriteDword(SETTINGS[SETTING_ASIO_BUFFER_SIZE].name, device.asioBufferSize);
}

NTSTATUS StartSettingsWriter(FunctionDevice& device) {
    return device.settingsThread.Start(SettingsWriterThread, &device, THREAD_ALL_ACCESS);
}

void StopSettingsWriter(FunctionDevice& device) {
    device.settingsStop.Publish(1);
    device.settingsEvent.Set();
    device.settingsThread.Wait();
}

void WakeSettingsWriter(FunctionDevice& device) {
    device.settingsSaveWanted.Publish(1);
    device.settingsEvent.Set(IO_NO_INCREMENT, FALSE);
}

void MarkSettingsDirty(FunctionDevice& device) {
    device.settingsDirty.Publish(1);
}

// The stop is read before the wanted save is taken: every wake that came before the stop is then seen.
// The start made the surface state before the thread, and it lives until the device object goes.
void SettingsWriterThread(PVOID context) {
    auto& device = *static_cast<FunctionDevice*>(context);
    for (;;) {
        device.settingsEvent.Wait();
        const bool stop = device.settingsStop.Acquire() != 0;
        if (TakeSaveWanted(device)) {
            device.settingsSaving.Publish(1);
            SaveToParameters(device);
            device.settingsSaving.Publish(0);
            device.settingsSaves.Increment();
        }
        if (stop) device.settingsThread.Terminate(STATUS_SUCCESS);
    }
}
