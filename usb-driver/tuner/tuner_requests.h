// The handlers of the control panel's tuner-page requests: the tuner on and off, its reading, its
// input channel and the tuning standard. Each runs once the dispatcher has checked its lengths.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

// Engine client changes; Information stays as the request came.
NTSTATUS OnTunerStart(FunctionDevice& device, PIRP irp);
NTSTATUS OnTunerStop(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetTunerReading(FunctionDevice& device, PIRP irp);  // TunerReading
// The channel as received, as one client change that restarts the engine when a client is active.
NTSTATUS OnSetTunerInputChannel(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetTunerInputChannel(FunctionDevice& device, PIRP irp);
// Clamped to 430 to 450 Hz as a signed value; the next analysis uses it.
NTSTATUS OnSetTuningStandard(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetTuningStandard(FunctionDevice& device, PIRP irp);
