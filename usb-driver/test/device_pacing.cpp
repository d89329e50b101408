/*
 * Makes chosen steps of a device slower by a set number of milliseconds. The times sit in one
 * fixed table under a spin lock: SetPacedStepTime writes a device's entry, and PaceStep, called
 * from the tuner analysis and the settings save defined here, copies the time out and waits for
 * it. A device without an entry gets no added wait.
 */
#include "usb-driver/test/device_pacing.h"

#include "platform/kernel/spinlock.h"
#include "usb-driver/control/settings_writer.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/test/test_entry_device.h"
#include "usb-driver/test/tuner_test_entry.h"
#include "usb-driver/tuner/tuner.h"

namespace {

constexpr ULONG PACED_DEVICES = 8;  // devices that a test slows at once
constexpr auto STEPS = static_cast<ULONG>(PacedStep::Count);

struct PacedDevice {
    const FunctionDevice* device;
    ULONG ms[STEPS];
};

KSPIN_LOCK g_pacingLock = 0;
PacedDevice g_paced[PACED_DEVICES] GUARDED_BY(g_pacingLock) = {};

}  // namespace

NTSTATUS SetPacedStepTime(const FunctionDevice& device, PacedStep step, ULONG ms) {
    KIRQL irql;
    KeAcquireSpinLock(&g_pacingLock, &irql);
    PacedDevice* slot = nullptr;
    // The whole table is searched for the device's own slot before a free one is taken, so a
    // second step of the same device lands in the same entry. With eight other devices in the
    // table, slot stays null.
    for (PacedDevice& p : g_paced)
        if (p.device == &device) slot = &p;
    for (PacedDevice& p : g_paced)
        if (!slot && !p.device) slot = &p;
    if (slot) {
        slot->device = &device;
        slot->ms[static_cast<ULONG>(step)] = ms;
    }
    KeReleaseSpinLock(&g_pacingLock, irql);
    return slot ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void PaceStep(const FunctionDevice& device, PacedStep step) {
    ULONG ms = 0;
    KIRQL irql;
    KeAcquireSpinLock(&g_pacingLock, &irql);
    for (const PacedDevice& p : g_paced)
        if (p.device == &device) ms = p.ms[static_cast<ULONG>(step)];
    KeReleaseSpinLock(&g_pacingLock, irql);
    // The wait has to follow the release, since a held spin lock keeps the processor at
    // DISPATCH_LEVEL, where a thread must not sleep.
    if (ms) Delay(ms * DELAY_1MS);
}

// In place of the core's: the same steps, with the paced time before the analysis and after the
// live mix.
void RunPitchAnalysis(DeviceWorkItem& item, FunctionDevice& device) {
    PaceStep(device, PacedStep::TunerAnalysis);
    AnalyzeTunerBlock(item, device);
}

void SaveSettings(FunctionDevice& device, RegistryKeyObject& parameters) {
    SaveSurfaceSettings(device, parameters);
    PaceStep(device, PacedStep::SettingsSave);
    SaveStartupSettings(device, parameters);
}

DX610_EXPORT NTSTATUS DX610TestSetTunerAnalysisTime(PDEVICE_OBJECT fdo, uint32_t ms) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    return SetPacedStepTime(*device, PacedStep::TunerAnalysis, ms);
}
