// The synchronous requests of the driver object, all on the process-wide g_hDevice.
#pragma once

#include "platform/win32/windows.h"

// TRUE when the USB driver completed the request with success; nothing is sent without a handle.
BOOL SendRequest(DWORD code, const void* input = nullptr, DWORD inputLength = 0, void* output = nullptr,
                 DWORD outputLength = 0, DWORD* bytesReturned = nullptr);
// A reply record that the USB driver filled whole; FALSE (and the record as it was) otherwise.
bool ReadRecord(DWORD code, void* record, DWORD length);
