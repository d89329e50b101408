/*
 * Copies a device's tuner reading, state and analysis counters straight into the test's record,
 * one after another rather than as a snapshot of a single moment.
 */
#include "usb-driver/test/tuner_test_entry.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/test/test_entry_device.h"

DX610_EXPORT NTSTATUS DX610TestProbeTuner(PDEVICE_OBJECT fdo, Dx610TunerProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    CopyTunerReading(*device, probe->reading);
    const TunerState& state = device->tunerState;
    probe->note = state.note;
    probe->cents = state.cents;  // NOLINT(bugprone-signed-char-misuse): a signed number, not a character
    probe->level = state.level;
    probe->tunerOn = device->tunerOn;
    probe->sampleCount = device->tunerSampleCount;
    // Only the item's presence is reported: null gives 0, anything else 1.
    probe->analysisPending = device->tunerAnalysisItem.Acquire() ? 1 : 0;
    probe->analyses = static_cast<uint32_t>(device->tunerAnalyses);
    return STATUS_SUCCESS;
}
