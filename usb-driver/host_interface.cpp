#include "usb-driver/host_interface.h"

// Not implemented yet: the outside client's port and its device interface.
void BindHostPort(FunctionDevice&) {}

NTSTATUS PublishHostInterface(FunctionDevice&) { return STATUS_SUCCESS; }

void UnpublishHostInterface(FunctionDevice&) {}
