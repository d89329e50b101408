#include "usb-driver/asio_channel.h"

// Not implemented yet: the ASIO channel's state.
NTSTATUS InitAsioState(FunctionDevice&) { return STATUS_SUCCESS; }

void FreeAsioState(FunctionDevice&) {}
