#include "usb-driver/report_pipe.h"

// Not implemented yet: the report transfer and its recovery.
NTSTATUS StartReportTransfer(FunctionDevice&) { return STATUS_SUCCESS; }

void StopReportTransfer(FunctionDevice&) {}

void RecoverReportPipe(DeviceWorkItem&, FunctionDevice&) {}
