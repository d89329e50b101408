#include "usb-driver/tuner/tuner.h"

#include "usb-driver/audio/sample_bytes.h"
#include "usb-driver/device/device_work_item.h"
#include "usb-driver/device/function_device.h"

namespace {

// Bytes 1 and 2 of each frame's channel sample are its upper 16 bits: one 2-byte load a sample.
void TakeUpperSixteen(SHORT* out, const UCHAR* sample, ULONG n) {
    for (ULONG j = 0; j < n; ++j, sample += DEVICE_FRAME_BYTES)
        out[j] = static_cast<SHORT>(LoadU16(sample + 1));
}

// Without the work item the block is dropped. True when collection stops for this packet: the
// analysis is queued, or the tuner went off.
bool QueueAnalysis(FunctionDevice& device) {
    DeviceWorkItem& work = device.tunerWorkItem;
    KIRQL irql;
    KeAcquireSpinLock(&device.tunerLock, &irql);
    const bool on = device.tunerOn.Acquire() != 0;  // the start made the item before it turned the tuner on
    const bool queued = on && work.callback;
    if (queued) {
        device.tunerAnalysisItem.Publish(&work);
        KeClearEvent(&device.tunerIdle);
        device.EnterIrp();  // removal waits for the analysis as for a transfer
        QueueDeviceWorkItem(work);
    }
    KeReleaseSpinLock(&device.tunerLock, irql);
    return queued || !on;
}

}  // namespace

TunerMembers::TunerMembers() {
    KeInitializeSpinLock(&tunerLock);
    KeInitializeEvent(&tunerIdle, NotificationEvent, TRUE);
}

// The removal has waited out every analysis.
TunerMembers::~TunerMembers() {
    DestroyDeviceWorkItem(tunerWorkItem);
}

void CollectTunerSamples(FunctionDevice& device, const UCHAR* data, ULONG frames) {
    // The analysis's reads of the block come before this packet's writes.
    if (device.tunerAnalysisItem.Acquire()) return;
    const ULONG offset = device.tunerInputChannel == 0 ? 0 : DEVICE_FRAME_BYTES / 2;
    ULONG count = device.tunerSampleCount;
    // The samples up to the block's end in one run.
    for (ULONG f = 0; f < frames;) {
        if (count >= TUNER_BLOCK_SAMPLES) count = 0;
        const ULONG room = TUNER_BLOCK_SAMPLES - count;
        const ULONG n = frames - f < room ? frames - f : room;
        TakeUpperSixteen(device.tunerSamples + count, data + SIZE_T{f} * DEVICE_FRAME_BYTES + offset, n);
        count += n;
        f += n;
        if (count >= TUNER_BLOCK_SAMPLES) {
            count = 0;
            if (QueueAnalysis(device)) break;
        }
    }
    device.tunerSampleCount = count;
}

void AnalyzeTunerBlock(DeviceWorkItem&, FunctionDevice& device) {
    const bool at48k = TunerRateIs48k(GetSampleRate(*device.surface));
    AnalyzePitch(device.tunerSamples, at48k, static_cast<uint16_t>(device.tuningStandard), device.tunerState);
    device.tunerAnalyses.Increment();
    device.tunerAnalysisItem.Publish(nullptr);  // the next block may be collected, and the item queued
    KeSetEvent(&device.tunerIdle, IO_NO_INCREMENT, FALSE);
    device.LeaveIrp();
}

void StartTuner(FunctionDevice& device, PFILE_OBJECT owner) {
    ChangeEngineClient(device, true, [&] {
        // Before the tuner is on, so the capture path sees the item made once it sees the tuner on.
        if (!device.tunerWorkItem.callback)
            InitializeDeviceWorkItem(device.tunerWorkItem, device, RunPitchAnalysis);
        device.tunerSampleCount = 0;
        device.tunerOwner = owner;
        device.tunerOn.Publish(1);
    });
}

namespace {

void TurnTunerOff(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.tunerLock, &irql);
    device.tunerOn = 0;
    KeReleaseSpinLock(&device.tunerLock, irql);
    device.tunerOwner = nullptr;
}

}  // namespace

void StopTuner(FunctionDevice& device) {
    ChangeEngineClient(device, false, [&] { TurnTunerOff(device); });
    WaitForTunerAnalysis(device);
}

void StopTunerOwnedBy(FunctionDevice& device, PFILE_OBJECT owner) {
    if (!owner || device.tunerOwner != owner) return;
    ChangeEngineClient(device, false, [&] {
        if (device.tunerOwner == owner) TurnTunerOff(device);
    });
    WaitForTunerAnalysis(device);
}

void WaitForTunerAnalysis(FunctionDevice& device) {
    KeWaitForSingleObject(&device.tunerIdle, Executive, KernelMode, FALSE, nullptr);
}

void CopyTunerReading(const FunctionDevice& device, UCHAR* reading) {
    const TunerState& state = device.tunerState;
    const USHORT level = state.level;
    reading[0] = state.note;
    reading[1] = static_cast<UCHAR>(static_cast<int8_t>(state.cents));
    reading[2] = static_cast<UCHAR>(level & 0xFF);
    reading[3] = static_cast<UCHAR>(level >> 8);
}
