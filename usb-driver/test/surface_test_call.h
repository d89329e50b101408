// The surface state's operations as the test entry offers them.
#pragma once

#include "usb-driver/test/test_entry.h"

class FunctionDevice;

NTSTATUS RunSurfaceTestCall(FunctionDevice& device, Dx610SurfaceCall& call);
