// The tuner's settings and state. Not implemented yet beyond the settings the start reads.
#pragma once

#include "platform/kernel/ntdef.h"

struct DeviceWorkItem;

constexpr ULONG TUNING_STANDARD_DEFAULT = 440;  // Hz of A

struct TunerMembers {
    UCHAR tunerOn = 0;
    ULONG tunerInputChannel = 0;
    ULONG tunerSampleCount = 0;
    ULONG tuningStandard = TUNING_STANDARD_DEFAULT;
    DeviceWorkItem* tunerAnalysisItem = nullptr;  // the pending pitch analysis, null when none
};
