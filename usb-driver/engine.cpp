#include "usb-driver/engine.h"

// Not implemented yet: the engine's FIFOs and its runs.
NTSTATUS CreateEngineFifos(FunctionDevice&) { return STATUS_SUCCESS; }

void EngineWork(DeviceWorkItem&, FunctionDevice&) {}
