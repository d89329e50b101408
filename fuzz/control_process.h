// A user process of the fuzzed machine that opens the DX-610's control device as the control panel
// does (the first device of its interface class, CreateFileA for reading and writing) and sends it
// DeviceIoControl requests through any handle, with the events and semaphores it makes for the driver. Ending
// it checks that nothing of the driver stays mapped in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/user_process.h"
#include "platform/win32/win_types.h"
#include "shared/asio_records.h"
#include "shared/panel_records.h"

namespace dx610::fuzz {

struct ControlReply {
    bool ok;
    DWORD error;  // GetLastError when not ok
    DWORD bytes;
};

// What an IOCTL_ASIO_CREATE_BUFFERS request asks for; the channels past the counts stay 0.
struct AsioRequestPlan {
    uint32_t sampleWidth = 0;
    uint32_t frames = 0;
    uint32_t outputCount = 0;
    uint32_t inputCount = 0;
    uint32_t outputChannels[ASIO_MAX_CHANNELS] = {};
    uint32_t inputChannels[ASIO_MAX_CHANNELS] = {};
};
// The plan of the ASIO driver: buffers on outputs 0 and 1 and inputs A and B, or fewer.
AsioRequestPlan DriverAsioPlan(uint32_t sampleWidth, uint32_t frames, uint32_t outputs, uint32_t inputs);
// The request in a 32-bit or a 64-bit process's form, written into into (room for an
// AsioBufferRequest); returns its length.
uint32_t WriteAsioBufferRequest(const AsioRequestPlan& plan, bool is32Bit, uint8_t* into);
// The length of the reply in that form.
uint32_t AsioBufferReplyLength(bool is32Bit);

class ControlProcess {
  public:
    // The process is made and the device opened at once; the harness fails when the open fails,
    // unless the device may be gone (then Device() is INVALID_HANDLE_VALUE).
    explicit ControlProcess(bool is32Bit = false, bool deviceRequired = true);
    // A child of parent made with inheritance: it holds the parent's inheritable handles and opens
    // nothing itself (Device() is INVALID_HANDLE_VALUE).
    ControlProcess(const ControlProcess& parent, bool is32Bit);
    ~ControlProcess();  // ends the process
    ControlProcess(const ControlProcess&) = delete;
    ControlProcess& operator=(const ControlProcess&) = delete;

    bool Is32Bit() const { return process_->Is32Bit(); }
    PEPROCESS Process() const { return process_->Process(); }
    HANDLE Device() const { return device_; }  // the handle opened first
    // Another handle of the device; INVALID_HANDLE_VALUE when the open fails. member: which device of
    // the interface class.
    HANDLE OpenDevice(DWORD access = GENERIC_READ | GENERIC_WRITE, bool inherit = false, size_t member = 0);
    bool SetInherit(HANDLE handle, bool inherit);

    ControlReply Send(HANDLE file, DWORD code, const void* input, DWORD inputLength, void* output,
                      DWORD outputLength);
    ControlReply Send(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength) {
        return Send(device_, code, input, inputLength, output, outputLength);
    }
    // IOCTL_PANEL_GET_STATUS; the harness fails unless the driver answers it with the whole record.
    DeviceStatus Status();

    // A copy of one of its device handles in the other process, naming the same file; null when none.
    HANDLE DuplicateInto(HANDLE handle, ControlProcess& other);
    // DuplicateHandle into other (perhaps this process) through a handle of other's process: the same
    // access, or the one given; null with the error when it fails.
    HANDLE DuplicateHandleInto(HANDLE handle, ControlProcess& other, const DWORD* access, bool inherit);
    HANDLE CreateEvent();      // auto-reset, unsignalled
    HANDLE CreateSemaphore();  // count 0, maximum 1000, as the ASIO driver makes it
    bool Close(HANDLE handle);
    // Takes one count of an event or semaphore when it is signalled, without waiting.
    bool TakeSignal(HANDLE handle);

    // A thread of the process that runs work (its requests then come from the process); Join waits for
    // it and closes its handle.
    HANDLE Start(std::function<void()> work);
    void Join(HANDLE thread);

    // Closes every handle (the driver cleans up), then fails when a user mapping is left.
    void End();
    bool Ended() const { return process_->Ended(); }

  private:
    std::unique_ptr<plat::win32::UserProcess> process_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

}  // namespace dx610::fuzz
