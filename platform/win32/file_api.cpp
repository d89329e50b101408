#include "platform/win32/file_api.h"

#include <string>
#include <string_view>

#include "platform/kernel/io_file.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/win_error.h"

namespace {

constexpr DWORD kShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Only device names exist on this machine; the kernel turns both prefixes into its "\??\" links.
bool IsDevicePath(std::string_view name) {
    return name.size() > 4 && name.substr(0, 2) == "\\\\" && (name[2] == '.' || name[2] == '?') &&
           name[3] == '\\';
}

// The ANSI code page of these processes is Latin-1.
std::u16string Widen(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    // The cast stops sign extension where char is signed: byte 0xE9 must become U+00E9, not
    // U+FFE9.
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (!fileName || (shareMode & ~kShareModes) || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsDevicePath(fileName)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (plat::win32::UserAttemptFails(plat::win32::UserResource::Handle)) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = nullptr;
    NTSTATUS status =
        plat::IoOpenDevice(plat::CurrentProcess(), Widen(fileName), desiredAccess, UserMode, &handle);
    if (!NT_SUCCESS(status)) {
        plat::win32::SetLastErrorFromStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    if (security && security->bInheritHandle) plat::ObSetHandleInherit(handle, true);
    // A device always exists: the dispositions that report an existing file say so.
    bool existed = creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!bytesReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesReturned = 0;
    // A length without a buffer would fault in the I/O manager's probe of the caller's memory.
    if ((!inBuffer && inBufferSize) || (!outBuffer && outBufferSize)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    ULONG_PTR bytes = 0;
    NTSTATUS status = plat::IoDeviceControl(plat::CurrentProcess(), device, ioControlCode, inBuffer,
                                            inBufferSize, outBuffer, outBufferSize, &bytes, UserMode);
    *bytesReturned = static_cast<DWORD>(bytes);
    if (NT_SUCCESS(status)) return TRUE;
    plat::win32::SetLastErrorFromStatus(status);
    return FALSE;
}
