/*
 * Finds the function device behind fdo, then reads or sets its tuner fields directly, taking no
 * lock and leaving collection running.
 */
#include "usb-driver/tuner_test_entry.h"

#include "usb-driver/function_device.h"
#include "usb-driver/test_entry_device.h"

extern "C" NTSTATUS DX610TestProbeTuner(PDEVICE_OBJECT fdo, Dx610TunerProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    CopyTunerReading(*device, probe->reading);
    const TunerState& state = device->tunerState;
    probe->note = state.note;
    probe->cents = state.cents;
    probe->level = state.level;
    probe->tunerOn = device->tunerOn;
    probe->sampleCount = device->tunerSampleCount;
    // Only tested for null: the analysis frees its item before it publishes nullptr.
    probe->analysisPending = device->tunerAnalysisItem.Acquire() ? 1 : 0;
    probe->analyses = static_cast<uint32_t>(device->tunerAnalyses);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS DX610TestSetTunerAnalysisTime(PDEVICE_OBJECT fdo, uint32_t ms) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    // Read once as an analysis begins, so one already delaying keeps its time; 0 skips the delay.
    device->tunerAnalysisMs = static_cast<LONG>(ms);
    return STATUS_SUCCESS;
}
