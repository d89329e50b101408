// A kernel with one device of the test's own, reachable from user mode as "\\.\Win32Test", whose driver
// records what it is sent and answers device controls from a small set of codes.
#pragma once

#include <vector>

#include "platform/win32/windows.h"
#include "tests/platform/kernel/io_fixture.h"

namespace plat::test {

// Replies with the status and byte count the input asks for, filling the output with 0xA5 first.
constexpr ULONG IOCTL_TEST_REPLY = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// References the handle in the input as the driver of a user-mode client does, and signals it.
constexpr ULONG IOCTL_TEST_SIGNAL = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_WRITE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr ULONG IOCTL_TEST_DIRECT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_IN_DIRECT, FILE_ANY_ACCESS);

struct ReplyRequest {
    NTSTATUS status;
    ULONG information;
};

struct SignalRequest {
    HANDLE handle;
    ULONG semaphore;  // 0: reference an event and set it; 1: a semaphore, released once
};

struct SignalReply {
    ACCESS_MASK granted;
};

struct SeenRequest {
    UCHAR major;
    ULONG processId;
    KPROCESSOR_MODE mode;
    bool is32Bit;
};

class Win32Test : public IoTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Majors seen so far.
    std::vector<UCHAR> Majors() const;
    HANDLE OpenDevice(DWORD access = GENERIC_READ | GENERIC_WRITE);

  public:  // the test driver's dispatch routine fills these
    std::vector<SeenRequest> seen_;
    NTSTATUS createStatus_ = STATUS_SUCCESS;
    PDEVICE_OBJECT device_ = nullptr;
};

}  // namespace plat::test
