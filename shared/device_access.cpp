/*
 * Finds a present device interface by class and index, opens its path and keeps the control
 * device's handle in g_hDevice for the set requests. The list is built first, the member's detail
 * is read from it, and the path goes to CreateFileA; each step runs only if the error code before
 * it is 0. Nothing here locks g_hDevice, so callers must not open or close it while another thread
 * sends.
 */
#include "shared/device_access.h"

#include "shared/control_interface.h"
#include "shared/panel_records.h"

HANDLE g_hDevice = nullptr;

DeviceInfoList::DeviceInfoList(const GUID& classGuid, DWORD* errorCode) {
    // A copy, because the enumeration needs the class again after the constructor returns.
    guid_ = classGuid;
    *errorCode = ERROR_INVALID_PARAMETER;
    try {
        set_ = SetupDiGetClassDevsA(&guid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        *errorCode = set_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    } catch (...) {
        set_ = INVALID_HANDLE_VALUE;
        *errorCode = ERROR_INVALID_PARAMETER;
    }
}

DeviceInfoList::~DeviceInfoList() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    set_ = INVALID_HANDLE_VALUE;
}

DeviceInterfaceDetail::DeviceInterfaceDetail(const DeviceInfoList& list, DWORD memberIndex, DWORD* errorCode)
    : list_(list) {
    *errorCode = ERROR_INVALID_PARAMETER;
    data_.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    try {
        if (!SetupDiEnumDeviceInterfaces(list_.Set(), nullptr, list_.InterfaceGuid(), memberIndex, &data_)) {
            *errorCode = GetLastError();
            return;
        }
        DWORD required = 0;
        // Called without a buffer to learn the size: ERROR_INSUFFICIENT_BUFFER is the expected
        // result here, and any other code ends the lookup.
        SetupDiGetDeviceInterfaceDetailA(list_.Set(), &data_, nullptr, 0, &required, nullptr);
        *errorCode = GetLastError();
        if (*errorCode != ERROR_INSUFFICIENT_BUFFER) return;
        detail_ = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(HeapAlloc(GetProcessHeap(), 0, required));
        if (!detail_) {
            *errorCode = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        // The size of the fixed structure, not of the allocation; SetupAPI rejects other values.
        detail_->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list_.Set(), &data_, detail_, required, &required, nullptr)) {
            *errorCode = 0;
            return;
        }
        *errorCode = GetLastError();
        HeapFree(GetProcessHeap(), 0, detail_);
        // Null again, so that the destructor does not free it twice and DevicePath gives null.
        detail_ = nullptr;
    } catch (...) {
        // The code stays what it was when the call gave up.
    }
}

DeviceInterfaceDetail::~DeviceInterfaceDetail() {
    if (detail_) HeapFree(GetProcessHeap(), 0, detail_);
}

HANDLE OpenDeviceInterface(const GUID& classGuid, DWORD memberIndex, DWORD* errorCode) {
    DeviceInfoList list(classGuid, errorCode);
    if (*errorCode != 0) return INVALID_HANDLE_VALUE;
    // Declared after the list it refers to, so it is destroyed before it.
    DeviceInterfaceDetail detail(list, memberIndex, errorCode);
    if (*errorCode != 0) return INVALID_HANDLE_VALUE;
    HANDLE handle =
        CreateFileA(detail.DevicePath(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) *errorCode = GetLastError();
    return handle;
}

HANDLE OpenControlDevice() {
    DWORD error = 0;
    // The old handle is still open during this call and is closed only afterwards, even when the
    // open fails.
    HANDLE handle = OpenDeviceInterface(ControlInterfaceClassGuid, 0, &error);
    // The handle replaced would otherwise stay open, unreachable, until the process ends.
    CloseControlDevice();
    // Failure is turned from INVALID_HANDLE_VALUE into null, the one value the senders and
    // CloseControlDevice test for.
    g_hDevice = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    return g_hDevice;
}

void CloseControlDevice() {
    if (g_hDevice) CloseHandle(g_hDevice);
    g_hDevice = nullptr;
}

BOOL IoctlSetValue(DWORD code, DWORD value) {
    if (!g_hDevice) return FALSE;
    DWORD bytes = 0;
    // Without an OVERLAPPED the call is synchronous and needs the byte count variable, though its
    // value is not used.
    return DeviceIoControl(g_hDevice, code, &value, sizeof value, nullptr, 0, &bytes, nullptr);
}

BOOL IoctlSetPair(DWORD code, DWORD first, DWORD second) {
    if (!g_hDevice) return FALSE;
    PairRequest pair{first, second};
    DWORD bytes = 0;
    return DeviceIoControl(g_hDevice, code, &pair, sizeof pair, nullptr, 0, &bytes, nullptr);
}
