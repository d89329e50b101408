// A user-mode process that opens the DX-610's control device as the control panel and the ASIO driver
// do (the first device of its interface class through SetupAPI, opened with CreateFileA for reading
// and writing) and sends it synchronous DeviceIoControl requests; and the events it makes for the
// driver to set, as handles of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/user_process.h"
#include "platform/win32/win_types.h"

namespace dx610::test {

struct ControlReply {
    DWORD error;        // ERROR_SUCCESS, or the Win32 error of the driver's status
    DWORD information;  // bytes returned
    std::vector<uint8_t> output;
};

// Bytes of a little-endian u32, u64 or record.
template <class Value>
std::vector<uint8_t> BytesOf(const Value& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(bytes, bytes + sizeof value);
}

class ControlClient {
  public:
    // The process is made and the device opened at once; OpenError tells how the open went.
    explicit ControlClient(bool is32Bit = false, DWORD access = GENERIC_READ | GENERIC_WRITE);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    DWORD OpenError() const { return openError_; }
    bool Is32Bit() const { return process_.Is32Bit(); }
    // Closes the device handle; the process and its events stay.
    void CloseDevice();

    ControlReply Send(uint32_t code, const std::vector<uint8_t>& input = {}, uint32_t outputLength = 0);
    ControlReply SendValue(uint32_t code, uint32_t value) { return Send(code, BytesOf(value)); }
    ControlReply SendPair(uint32_t code, uint32_t first, uint32_t second);
    // A get request with an output of the record's size; a failed one gives a zeroed record.
    template <class Record>
    Record Get(uint32_t code) {
        Record record{};
        const ControlReply reply = Send(code, {}, sizeof record);
        if (reply.error == 0 && reply.output.size() == sizeof record)
            std::copy(reply.output.begin(), reply.output.end(), reinterpret_cast<uint8_t*>(&record));
        return record;
    }

    // An auto-reset event of the process, unsignalled.
    HANDLE CreateEvent();
    // An event handle that may wait but not set, which CreateEventA cannot give.
    HANDLE CreateUnsignallableEvent();
    HANDLE CreateSemaphore();
    // Whether the event is signalled; a wait that finds it so resets it.
    bool TakeEvent(HANDLE event);
    // References to the object that others than its handle took since it was made.
    LONG ReferencesTaken(HANDLE handle);
    // The handle as the request carries it: 4 bytes from a 32-bit process, 8 otherwise.
    std::vector<uint8_t> HandleBytes(HANDLE handle, size_t size) const;

  private:
    HANDLE Keep(HANDLE handle);

    plat::win32::UserProcess process_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    DWORD openError_ = 0;
    struct Made {
        HANDLE handle;
        void* body;
        LONG references;  // when made
    };
    std::vector<Made> made_;
};

}  // namespace dx610::test
