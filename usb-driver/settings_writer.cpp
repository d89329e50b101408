/*
 * One thread sleeps on an event and runs one pass per wake-up; stopping it uses the same event
 * plus a flag.
 */
#include "usb-driver/settings_writer.h"

#include <atomic>

#include "usb-driver/function_device.h"

namespace {

// Not implemented yet: what the writer saves when it is woken.
void WriteSettings(FunctionDevice&) {}

}  // namespace

NTSTATUS StartSettingsWriter(FunctionDevice& device) {
    return device.settingsThread.Start(SettingsWriterThread, &device, THREAD_ALL_ACCESS);
}

void StopSettingsWriter(FunctionDevice& device) {
    // Set before the event: a thread woken earlier could still read 0, sleep again and leave Wait
    // blocked.
    device.settingsStop = 1;
    device.settingsEvent.Set();
    device.settingsThread.Wait();
}

void WakeSettingsWriter(FunctionDevice& device) { device.settingsEvent.Set(IO_NO_INCREMENT, FALSE); }

void MarkSettingsDirty(FunctionDevice& device) { std::atomic_ref<UCHAR>(device.settingsDirty).store(1); }

void SettingsWriterThread(PVOID context) {
    auto& device = *static_cast<FunctionDevice*>(context);
    for (;;) {
        // Wake-ups that arrive during a pass merge into one, since the event resets itself.
        device.settingsEvent.Wait();
        if (device.settingsStop) device.settingsThread.Terminate(STATUS_SUCCESS);
        WriteSettings(device);
    }
}
