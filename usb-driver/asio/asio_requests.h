// The handlers of the ASIO driver's group of control-device requests (the clock source is served by
// the input-mode handler). Each sets the IRP's Information and returns the status; the dispatcher
// completes the IRP.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

NTSTATUS OnAsioOpen(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioStart(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioStop(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioCreateBuffers(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioDisposeBuffers(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioClose(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioGetStatus(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioSetSampleRate(FunctionDevice& device, PIRP irp);
NTSTATUS OnAsioSetInputMonitor(FunctionDevice& device, PIRP irp);
