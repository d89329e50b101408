// The function device's power path: system sleep is refused while an audio client is active; before
// the system sleeps the pipes stop, and after the device is back in D0 it is configured again, gets
// its FPGA configuration and its registers back, and its pipes restart. The handlers are
// FunctionDevice's; this is what they share with the rest of the driver.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

// Between the return to D0 and the first request to the device: it needs the time to come up.
constexpr ULONG POWER_UP_SETTLE_MS = 1000;

// The 18-byte device descriptor, read synchronously without a time-out: whether the device answers.
// PASSIVE_LEVEL.
NTSTATUS ReadDeviceDescriptor(FunctionDevice& device);
