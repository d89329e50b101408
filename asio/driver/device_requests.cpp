/*
 * Sends control codes to the driver with blocking DeviceIoControl calls on the shared handle, and
 * reads fixed-size records through a stack buffer, so a failed or short reply never touches the
 * caller's record.
 */
#include "asio/driver/device_requests.h"

#include <cstring>

#include "shared/device_access.h"

BOOL SendRequest(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                 DWORD* bytesReturned) {
    DWORD bytes = 0;
    // Cleared before the handle check, so the caller reads 0 when nothing is sent.
    if (bytesReturned) *bytesReturned = 0;
    if (!g_hDevice) return FALSE;
    const BOOL ok = DeviceIoControl(g_hDevice, code, const_cast<void*>(input), inputLength, output,
                                    outputLength, &bytes, nullptr);
    if (bytesReturned) *bytesReturned = bytes;
    return ok;
}

bool ReadRecord(DWORD code, void* record, DWORD length) {
    unsigned char reply[64];  // the largest status record, with room
    DWORD bytes = 0;
    if (length > sizeof reply) return false;
    if (!SendRequest(code, nullptr, 0, reply, length, &bytes) || bytes != length) return false;
    std::memcpy(record, reply, length);
    return true;
}
