// The rig's stand-in for the control panel: a simulated user process that finds the DX-610's control
// device by its interface class, opens it and sends it the panel's requests with DeviceIoControl, and
// the change-notification event that the driver sets when the surface or the mix changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"

namespace rig {

// A request's name for the report ("IOCTL_PANEL_GET_STATUS"), or its code in hex.
std::string RequestName(uint32_t code);
// A Win32 error as a person reads it: "87 (ERROR_INVALID_PARAMETER)".
std::string ErrorText(DWORD error);

class PanelClient {
  public:
    PanelClient();   // the process; Open finds and opens the device
    ~PanelClient();  // unregisters the event, closes the handles and ends the process
    PanelClient(const PanelClient&) = delete;
    PanelClient& operator=(const PanelClient&) = delete;

    // The first member of the control interface class, for reading and writing; false with the error.
    bool Open();
    bool IsOpen() const { return device_ != INVALID_HANDLE_VALUE; }
    const std::string& Path() const { return path_; }

    // Each request is one synchronous DeviceIoControl; false leaves the Win32 error in LastError().
    bool SetValue(uint32_t code, uint32_t value);
    bool SetPair(uint32_t code, uint32_t first, uint32_t second);
    bool Send(uint32_t code);  // no buffers
    // A read with an output of exactly the record's size; false also when fewer bytes came back.
    template <class Record>
    bool Get(uint32_t code, Record& record) {
        return Read(code, &record, sizeof record);
    }
    DWORD LastError() const { return error_; }
    // "the driver answered error 87 (ERROR_INVALID_PARAMETER)" or the short reply of a read.
    std::string LastErrorText() const;

    // An auto-reset event, registered as the panel registers its own.
    bool RegisterNotifyEvent();
    // Waits in device time; true when the driver set the event (which the wait resets). Without an
    // event it only lets the time pass.
    bool WaitForNotify(DWORD milliseconds);

  private:
    bool Control(uint32_t code, void* in, DWORD inSize, void* out, DWORD outSize);
    bool Read(uint32_t code, void* record, DWORD size);

    plat::win32::UserProcess process_;
    std::string path_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE notify_ = nullptr;
    bool registered_ = false;
    DWORD error_ = ERROR_SUCCESS;
    DWORD returned_ = 0;
    DWORD expected_ = 0;  // bytes a read asked for; returned_ fell short of it when both are set
};

}  // namespace rig
