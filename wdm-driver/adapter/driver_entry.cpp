// The module's entry: the one name the loader looks up, and the only one the module exports.
#include "shared/module_export.h"
#include "wdm-driver/adapter/adapter_device.h"

DX610_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

DECLARE_DRIVER_CLASS(AdapterDriver)
