// The tuner's settings and state on the device: collection of the chosen input's samples in the
// capture completion, the pitch analysis of each full block in a work item, and the reading that the
// panel polls. While on, the tuner is one of the engine's clients.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "usb-driver/device/device_work_item.h"
#include "usb-driver/transfer/lockless_field.h"
#include "usb-driver/tuner/pitch_analysis.h"

class FunctionDevice;

constexpr ULONG TUNING_STANDARD_DEFAULT = 440;  // Hz of A
constexpr ULONG TUNER_CHANNELS = 2;             // input channels 0 (A) and 1 (B); any other collects nothing
constexpr ULONG TUNER_READING_BYTES = 4;

struct TunerMembers {
    TunerMembers();
    ~TunerMembers();

    // Shared by the capture completion and the analysis without a lock, except that queueing an
    // analysis and turning the tuner off take tunerLock, so that no analysis is queued after an off.
    LocklessField<UCHAR> tunerOn;                      // an engine client
    LocklessField<ULONG> tunerSampleCount;             // samples in the block being collected
    LocklessField<DeviceWorkItem*> tunerAnalysisItem;  // the pending analysis; collection pauses meanwhile
    // The handle whose request turned the tuner on, changed only inside a client change: its clean-up
    // turns the tuner off, so that a panel that dies on its tuner page leaves no engine running.
    LocklessField<PFILE_OBJECT> tunerOwner;
    // Made at the first start of the tuner and reused by every analysis, so collection never
    // allocates; without it the blocks are dropped until a start makes it.
    DeviceWorkItem tunerWorkItem{};
    ULONG tunerInputChannel = 0;
    ULONG tuningStandard = TUNING_STANDARD_DEFAULT;

    KSPIN_LOCK tunerLock;
    KEVENT tunerIdle;                   // signalled while no analysis is queued or running
    LocklessField<LONG> tunerAnalyses;  // since construction, for diagnostics
    SHORT tunerSamples[TUNER_BLOCK_SAMPLES] = {};
    TunerState tunerState;  // each device has its own reading
};

// The chosen channel's samples of one capture packet, at DISPATCH_LEVEL; called only while the tuner
// is on, no analysis is pending and the channel is 0 or 1.
void CollectTunerSamples(FunctionDevice& device, const UCHAR* data, ULONG frames);
// The analysis work item's callback, alone in its file so that a module can link its own in its place.
void RunPitchAnalysis(DeviceWorkItem& item, FunctionDevice& device);
// The analysis of the collected block and the hand-back of the item for the next block: all that the
// callback does.
void AnalyzeTunerBlock(DeviceWorkItem& item, FunctionDevice& device);

// Client changes of the tuner: on with an empty block and an engine restart (and the work item made
// if it is not yet), owned by the handle that asked (none for the driver's own callers); off,
// returning once no analysis is queued or running. StopTunerOwnedBy turns it off only while that
// handle owns it. PASSIVE_LEVEL.
void StartTuner(FunctionDevice& device, PFILE_OBJECT owner = nullptr);
void StopTuner(FunctionDevice& device);
void StopTunerOwnedBy(FunctionDevice& device, PFILE_OBJECT owner);
void WaitForTunerAnalysis(FunctionDevice& device);

// The reading the panel polls: note (u8), cents (i8) and level (u16, little-endian). Any IRQL.
void CopyTunerReading(const FunctionDevice& device, UCHAR* reading);
