// The ASIO channel's state: the buffer size read at construction, and the state the start sets up
// and the removal frees. Not implemented yet beyond the buffer size.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

constexpr ULONG ASIO_DEFAULT_BUFFER_SIZE = 1024;

struct AsioChannelMembers {
    UCHAR asioResetRequest = 0;
    LONG pendingAsioBufferSize = -1;  // -1: no change waits
    ULONG asioBufferSize = ASIO_DEFAULT_BUFFER_SIZE;
};

NTSTATUS InitAsioState(FunctionDevice& device);
void FreeAsioState(FunctionDevice& device);
