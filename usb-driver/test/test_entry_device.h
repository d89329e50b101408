// The function device behind a device object that a test entry is handed.
#pragma once

#include "platform/kernel/io_types.h"
#include "shared/module_export.h"

class FunctionDevice;

// Null when fdo is not a function device of this driver.
FunctionDevice* FindFunctionDevice(PDEVICE_OBJECT fdo);
