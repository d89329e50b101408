// How the user-mode deliverables reach the USB driver: the first present member of a device interface
// class opened for synchronous reading and writing, the process-wide handle every request goes over,
// and the two senders of set requests. Each deliverable that compiles this has its own g_hDevice.
#pragma once

#include "platform/win32/setupapi.h"
#include "platform/win32/windows.h"

// The device of the control interface; null before the first open and after a failed one.
extern HANDLE g_hDevice;

// A SetupAPI list of the present interfaces of one class, released with the holder.
class DeviceInfoList {
  public:
    DeviceInfoList(const GUID& classGuid, DWORD* errorCode);
    ~DeviceInfoList();
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;

    HDEVINFO Set() const { return set_; }
    const GUID* InterfaceGuid() const { return &guid_; }

  private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    GUID guid_{};
};

// The interface data and the detail (with the device path) of one member of a list.
class DeviceInterfaceDetail {
  public:
    DeviceInterfaceDetail(const DeviceInfoList& list, DWORD memberIndex, DWORD* errorCode);
    ~DeviceInterfaceDetail();
    DeviceInterfaceDetail(const DeviceInterfaceDetail&) = delete;
    DeviceInterfaceDetail& operator=(const DeviceInterfaceDetail&) = delete;

    LPCSTR DevicePath() const { return detail_ ? detail_->DevicePath : nullptr; }

  private:
    const DeviceInfoList& list_;
    SP_DEVICE_INTERFACE_DATA data_{};
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail_ = nullptr;
};

// An open handle, or INVALID_HANDLE_VALUE with the Win32 error in errorCode (0 with a handle).
HANDLE OpenDeviceInterface(const GUID& classGuid, DWORD memberIndex, DWORD* errorCode);

// Opens member 0 of the control interface class into g_hDevice. The handle it replaces is closed; a
// failed open leaves g_hDevice null, so the senders' test holds. Returns g_hDevice.
HANDLE OpenControlDevice();
// Closes g_hDevice when it is open and sets it null.
void CloseControlDevice();

// Set requests on g_hDevice: FALSE without sending anything when g_hDevice is null, else what
// DeviceIoControl returns. The value (or the two values of a PairRequest) is the only input.
BOOL IoctlSetValue(DWORD code, DWORD value);
BOOL IoctlSetPair(DWORD code, DWORD first, DWORD second);
