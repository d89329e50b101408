// The interface for a kernel-mode client outside the driver set: its port is bound to the device at
// construction, published on the PDO after add-device and withdrawn at removal. Not implemented yet:
// nothing is bound or published.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

void BindHostPort(FunctionDevice& device);
NTSTATUS PublishHostInterface(FunctionDevice& device);
void UnpublishHostInterface(FunctionDevice& device);
