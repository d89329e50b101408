// Control of the isochronous audio engine: its work item, the busy word that keeps two runs apart,
// and the FIFOs the start makes for it. Not implemented yet: no FIFO is made and the work item does
// nothing, so the engine never runs.
#pragma once

#include "platform/kernel/ntdef.h"
#include "usb-driver/device_work_item.h"

class FunctionDevice;

constexpr ULONG BLOCK_SIZE_MAX = 1024;  // frames of one capture block

enum EngineReason : UCHAR { ENGINE_RESTART = 0, ENGINE_STOP = 1 };

struct EngineMembers {
    UCHAR engineReason = ENGINE_RESTART;
    volatile LONG engineBusy = 0;  // taken while an engine run is in progress
    DeviceWorkItem engineWorkItem{};
    ULONG blockSize = 0;  // frames of a capture block, at most BLOCK_SIZE_MAX
    ULONG blockCounter = 0;
    ULONG asioReadyBits = 0;
};

NTSTATUS CreateEngineFifos(FunctionDevice& device);
void EngineWork(DeviceWorkItem& item, FunctionDevice& device);  // the engine work item's callback
