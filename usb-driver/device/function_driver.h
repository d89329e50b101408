// The driver object of DX610: its entry, add-device and unload hooks, and the unit numbers of its
// devices.
#pragma once

#include "platform/classlib/driver_base.h"

class FunctionDriver : public DriverBase {
  public:
    ULONG nextUnit = 0;  // of the next device; a failed add-device does not use one up

  protected:
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override;  // FunctionDriverEntry
    void Unload() override;                                       // FunctionUnload
    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override;              // FunctionAddDevice
};
