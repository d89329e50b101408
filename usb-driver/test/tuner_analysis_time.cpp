// The test module's analysis callback: device time passes before each analysis, as on a slow
// processor, so that a test can meet an analysis in progress. The time is kept here per device.
#include "platform/kernel/spinlock.h"
#include "usb-driver/delay.h"
#include "usb-driver/test/test_entry_device.h"
#include "usb-driver/test/tuner_test_entry.h"
#include "usb-driver/tuner.h"

namespace {

struct AnalysisTime {
    const FunctionDevice* device;
    LONG ms;
};

constexpr ULONG ANALYSIS_TIMES = 8;  // devices that a test slows at once

KSPIN_LOCK g_timesLock = 0;
AnalysisTime g_times[ANALYSIS_TIMES] = {};

LONG AnalysisMs(const FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&g_timesLock, &irql);
    LONG ms = 0;
    for (const AnalysisTime& t : g_times)
        if (t.device == &device) ms = t.ms;
    KeReleaseSpinLock(&g_timesLock, irql);
    return ms;
}

}  // namespace

void RunPitchAnalysis(DeviceWorkItem& item, FunctionDevice& device) {
    if (const LONG ms = AnalysisMs(device)) Delay(ms * DELAY_1MS);
    AnalyzeTunerBlock(item, device);
}

DX610_EXPORT NTSTATUS DX610TestSetTunerAnalysisTime(PDEVICE_OBJECT fdo, uint32_t ms) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    KIRQL irql;
    KeAcquireSpinLock(&g_timesLock, &irql);
    AnalysisTime* slot = nullptr;
    for (AnalysisTime& t : g_times) {
        if (t.device == device) slot = &t;
        if (!slot && !t.device) slot = &t;
    }
    if (slot) {
        *slot = {device, static_cast<LONG>(ms)};
        status = STATUS_SUCCESS;
    }
    KeReleaseSpinLock(&g_timesLock, irql);
    return status;
}
