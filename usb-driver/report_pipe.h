// The control-surface report pipe (endpoint 0x84): the start starts its transfer, the removal stops
// it, and its work item recovers the pipe after errors. Not implemented yet: no transfer runs.
#pragma once

#include "platform/kernel/spinlock.h"
#include "usb-driver/device_work_item.h"

class FunctionDevice;

enum class ReportPipeState : LONG { Idle };

struct ReportPipeMembers {
    KSPIN_LOCK reportLock = 0;
    ReportPipeState reportPipeState = ReportPipeState::Idle;
    DeviceWorkItem reportWorkItem{};
};

NTSTATUS StartReportTransfer(FunctionDevice& device);
void StopReportTransfer(FunctionDevice& device);
void RecoverReportPipe(DeviceWorkItem& item, FunctionDevice& device);  // the report work item's callback
