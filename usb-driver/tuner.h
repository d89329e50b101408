// The tuner's settings and state, and the collection of its samples from the capture path. Not
// implemented yet beyond the settings the start reads: nothing is collected or analysed.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;
struct DeviceWorkItem;

constexpr ULONG TUNING_STANDARD_DEFAULT = 440;  // Hz of A
constexpr ULONG TUNER_CHANNELS = 2;  // input channels 0 (A) and 1 (B); any other collects nothing

struct TunerMembers {
    UCHAR tunerOn = 0;  // an engine client
    ULONG tunerInputChannel = 0;
    ULONG tunerSampleCount = 0;
    ULONG tuningStandard = TUNING_STANDARD_DEFAULT;
    DeviceWorkItem* tunerAnalysisItem = nullptr;  // the pending pitch analysis, null when none
};

// The chosen channel's samples of one capture packet, at DISPATCH_LEVEL; called only while the tuner
// is on, no analysis is pending and the channel is 0 or 1.
void CollectTunerSamples(FunctionDevice& device, const UCHAR* data, ULONG frames);
