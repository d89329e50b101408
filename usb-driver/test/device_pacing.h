// Device time that the test module makes a device's slow steps take, as on a slow processor, so that
// a test can meet them in progress: each tuner analysis, and each settings save after its live mix.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

enum class PacedStep { TunerAnalysis, SettingsSave, Count };

// STATUS_INSUFFICIENT_RESOURCES when every slot of the table is taken by other devices.
NTSTATUS SetPacedStepTime(const FunctionDevice& device, PacedStep step, ULONG ms);
// Lets the step's time pass on the calling thread. PASSIVE_LEVEL.
void PaceStep(const FunctionDevice& device, PacedStep step);
