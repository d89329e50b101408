#include "usb-driver/capture.h"

// Not implemented yet: the capture transfers.
NTSTATUS CreateCaptureResources(FunctionDevice&) { return STATUS_SUCCESS; }

void DestroyCaptureResources(FunctionDevice&) {}
