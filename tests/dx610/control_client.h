// A user-mode process that opens the DX-610's control device as the control panel and the ASIO driver
// do (the first device of its interface class, for reading and writing) and sends it synchronous
// buffered requests; and the events it makes for the driver to set, as handles of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

namespace dx610::test {

struct ControlReply {
    NTSTATUS status;
    ULONG_PTR information;  // bytes returned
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
    // The process is made and the device opened at once; OpenStatus tells how the open went.
    explicit ControlClient(bool is32Bit = false, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    NTSTATUS OpenStatus() const { return openStatus_; }
    // Closes the device handle; the process and its events stay.
    void CloseDevice();
    bool Is32Bit() const { return is32Bit_; }

    ControlReply Send(uint32_t code, const std::vector<uint8_t>& input = {}, uint32_t outputLength = 0);
    ControlReply SendValue(uint32_t code, uint32_t value) { return Send(code, BytesOf(value)); }
    ControlReply SendPair(uint32_t code, uint32_t first, uint32_t second);
    // A get request with an output of the record's size; a failed one gives a zeroed record.
    template <class Record>
    Record Get(uint32_t code) {
        Record record{};
        const ControlReply reply = Send(code, {}, sizeof record);
        if (reply.status == STATUS_SUCCESS && reply.output.size() == sizeof record)
            std::copy(reply.output.begin(), reply.output.end(), reinterpret_cast<uint8_t*>(&record));
        return record;
    }

    // An auto-reset event of the process, unsignalled, with the access given to its handle.
    HANDLE CreateEvent(ACCESS_MASK access = EVENT_MODIFY_STATE | SYNCHRONIZE);
    // A handle of the process to an object that is not an event.
    HANDLE CreateSemaphore();
    // Whether the event is signalled; reading it resets it, as a wait would.
    bool TakeEvent(HANDLE event);
    LONG EventReferences(HANDLE event);
    // The handle as the request carries it: 4 bytes from a 32-bit process, 8 otherwise.
    std::vector<uint8_t> HandleBytes(HANDLE handle, size_t size) const;

private:
    void* Body(HANDLE handle);

    bool is32Bit_;
    PEPROCESS process_ = nullptr;
    HANDLE device_ = nullptr;
    NTSTATUS openStatus_ = STATUS_UNSUCCESSFUL;
    std::vector<std::pair<HANDLE, void*>> objects_;  // handles made here and their bodies
};

}  // namespace dx610::test
