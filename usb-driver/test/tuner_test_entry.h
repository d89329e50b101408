// A direct way in for tests to the tuner's state and reading and to the time an analysis takes,
// exported by the module beside the other test entries; the engine test entries turn the tuner on
// and off.
#pragma once

#include <cstdint>

#include "platform/kernel/io_types.h"

struct Dx610TunerProbe {
    uint8_t reading[4];  // as the panel receives it: note, cents, level (little-endian)
    uint32_t note;
    int32_t cents;
    uint32_t level;
    uint32_t tunerOn;
    uint32_t sampleCount;
    uint32_t analysisPending;
    uint32_t analyses;  // since construction
};

// Both fail with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver.
using Dx610ProbeTunerFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610TunerProbe* probe);
// Makes each following analysis take ms of device time, as a slow processor would, so that a test
// can meet an analysis in progress.
using Dx610SetTunerAnalysisTimeFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t ms);

inline constexpr char DX610_PROBE_TUNER_EXPORT[] = "DX610TestProbeTuner";
inline constexpr char DX610_SET_TUNER_ANALYSIS_TIME_EXPORT[] = "DX610TestSetTunerAnalysisTime";
