// Devices opened from a user process with CreateFileA, their synchronous requests and the end of the
// handles, one by one or with the process.
#include <cstring>
#include <vector>

#include "platform/win32/user_process.h"
#include "tests/platform/win32/win32_fixture.h"

namespace {

using plat::win32::UserProcess;

// The tests act as a user process and then check two sides: what the Win32 call returned, and
// which requests reached the test driver, as recorded in seen_.
class FileApiTest : public plat::test::Win32Test {};

TEST_F(FileApiTest, OpenAndCloseReachTheDriverInTheUserProcess) {
    UserProcess app("app");
    // While this object lives, the code runs as the app process, so handles are made in and looked
    // up from that process's table.
    auto in = app.Enter();
    // A value left over from before, so that the check below proves a successful open resets the
    // last error.
    SetLastError(12345);
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(app.HandleCount(), 1u);
    ASSERT_TRUE(CloseHandle(device));
    // One CloseHandle gives two requests: cleanup when the last handle goes, close when the file
    // object itself does.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    for (const plat::test::SeenRequest& s : seen_) EXPECT_EQ(s.processId, app.Id()) << int(s.major);
    EXPECT_EQ(seen_[0].mode, UserMode);
    EXPECT_EQ(app.HandleCount(), 0u);
    // The value no longer names a handle, so a second close fails and sends nothing more.
    EXPECT_FALSE(CloseHandle(device));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// createStatus is what the test driver answers to the create; rows refused earlier leave it at
// success, so their error must come from the Win32 layer.
struct OpenCase {
    const char* name;
    DWORD disposition;
    DWORD flags;
    NTSTATUS createStatus;
    DWORD error;  // ERROR_SUCCESS: the open succeeds
};

TEST_F(FileApiTest, OpensGiveTheWin32ErrorOfWhatRefusedThem) {
    // Both device prefixes work and the name ignores case, while a drive path or a bare \Device
    // name finds nothing. OPEN_ALWAYS succeeds on the existing device and still sets
    // ERROR_ALREADY_EXISTS. The last two rows are refused by the driver, and STATUS_NO_SUCH_DEVICE
    // reads as file not found.
    const OpenCase cases[] = {
        {"\\\\.\\Win32Test", OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, STATUS_SUCCESS, ERROR_SUCCESS},
        {"\\\\?\\win32test", OPEN_EXISTING, 0, STATUS_SUCCESS, ERROR_SUCCESS},
        {"\\\\.\\Win32Test", OPEN_ALWAYS, 0, STATUS_SUCCESS, ERROR_ALREADY_EXISTS},
        {"\\\\.\\Nothing", OPEN_EXISTING, 0, STATUS_SUCCESS, ERROR_FILE_NOT_FOUND},
        {"C:\\Win32Test", OPEN_EXISTING, 0, STATUS_SUCCESS, ERROR_FILE_NOT_FOUND},
        {"\\Device\\Win32Test", OPEN_EXISTING, 0, STATUS_SUCCESS, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\Win32Test", 0, 0, STATUS_SUCCESS, ERROR_INVALID_PARAMETER},
        {"\\\\.\\Win32Test", OPEN_EXISTING, FILE_FLAG_OVERLAPPED, STATUS_SUCCESS, ERROR_NOT_SUPPORTED},
        {"\\\\.\\Win32Test", OPEN_EXISTING, 0, STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"\\\\.\\Win32Test", OPEN_EXISTING, 0, STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
    };
    UserProcess app("app");
    auto in = app.Enter();
    for (const OpenCase& c : cases) {
        createStatus_ = c.createStatus;
        HANDLE handle =
            CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, c.flags, nullptr);
        // ERROR_ALREADY_EXISTS counts as opened, since the caller gets a valid handle along with
        // it.
        bool opened = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, opened) << c.name << " " << c.disposition;
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
        // Closed after the last error is checked, because closing could change it. A handle left
        // open would show in the count at the end.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    EXPECT_EQ(app.HandleCount(), 0u);
}

// One control request: the status and information that the driver is asked to complete with, and
// what the caller must then see.
struct ControlCase {
    ULONG code;
    NTSTATUS status;  // what the driver completes with
    ULONG information;
    BOOL result;
    DWORD error;  // when the result is FALSE
    DWORD bytes;
};

TEST_F(FileApiTest, DeviceControlTurnsTheDriversStatusIntoResultErrorAndBytes) {
    using plat::test::IOCTL_TEST_DIRECT;
    using plat::test::IOCTL_TEST_REPLY;
    using plat::test::IOCTL_TEST_WRITE;
    const ControlCase cases[] = {
        {IOCTL_TEST_REPLY, STATUS_SUCCESS, 8, TRUE, 0, 8},
        {IOCTL_TEST_REPLY, STATUS_SUCCESS, 0, TRUE, 0, 0},
        {IOCTL_TEST_REPLY, STATUS_BUFFER_OVERFLOW, 3, FALSE, ERROR_MORE_DATA, 3},  // a warning keeps its data
        {IOCTL_TEST_REPLY, STATUS_INVALID_DEVICE_REQUEST, 0, FALSE, ERROR_INVALID_FUNCTION, 0},
        {IOCTL_TEST_REPLY, STATUS_INVALID_PARAMETER, 0, FALSE, ERROR_INVALID_PARAMETER, 0},
        {IOCTL_TEST_REPLY, STATUS_BUFFER_TOO_SMALL, 0, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
        {IOCTL_TEST_REPLY, STATUS_DEVICE_NOT_CONNECTED, 0, FALSE, ERROR_DEVICE_NOT_CONNECTED, 0},
        {IOCTL_TEST_REPLY, STATUS_INSUFFICIENT_RESOURCES, 0, FALSE, ERROR_NO_SYSTEM_RESOURCES, 0},
        {IOCTL_TEST_REPLY, STATUS_DEVICE_REMOVED, 0, FALSE, ERROR_DEV_NOT_EXIST, 0},
        {IOCTL_TEST_REPLY, STATUS_UNSUCCESSFUL, 0, FALSE, ERROR_GEN_FAILURE, 0},
        // Refused before the driver sees it: the read-only handle, and direct I/O.
        {IOCTL_TEST_WRITE, STATUS_SUCCESS, 0, FALSE, ERROR_ACCESS_DENIED, 0},
        {IOCTL_TEST_DIRECT, STATUS_SUCCESS, 0, FALSE, ERROR_NOT_SUPPORTED, 0},
    };
    UserProcess app("app");
    auto in = app.Enter();
    HANDLE device = OpenDevice(GENERIC_READ);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    for (const ControlCase& c : cases) {
        // Carries the row's outcome to the driver, which completes the request with it.
        plat::test::ReplyRequest request{c.status, c.information};
        unsigned char output[8] = {};
        // A count no row expects, so a call that forgets to write it fails the check, even where 0
        // is expected.
        DWORD bytes = 99;
        size_t before = seen_.size();
        SetLastError(0);
        EXPECT_EQ(
            DeviceIoControl(device, c.code, &request, sizeof request, output, sizeof output, &bytes, nullptr),
            c.result)
            << std::hex << c.status;
        EXPECT_EQ(GetLastError(), c.result ? 0 : c.error) << std::hex << c.status;
        EXPECT_EQ(bytes, c.bytes) << std::hex << c.status;
        // The driver fills what it returns with 0xA5, and bytes past the returned count must stay
        // untouched. For the overflow row with 3 bytes, output 0 to 2 hold 0xA5 and 3 to 7 hold 0,
        // although the call returns FALSE.
        for (DWORD i = 0; i < sizeof output; ++i)
            EXPECT_EQ(output[i], i < c.bytes ? 0xA5 : 0) << std::hex << c.status << " byte " << i;
        // Reply requests reach the driver once whatever their status; the write and direct codes
        // must be stopped on the way and leave seen_ as it was.
        EXPECT_EQ(seen_.size() - before, c.code == IOCTL_TEST_REPLY ? 1u : 0u) << std::hex << c.status;
    }
    CloseHandle(device);
}

TEST_F(FileApiTest, DeviceControlRefusesWhatItCannotSend) {
    UserProcess app("app");
    auto in = app.Enter();
    HANDLE device = OpenDevice();
    // A valid handle of the wrong kind: it is in the process's table but names no file.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    plat::test::ReplyRequest request{STATUS_SUCCESS, 0};
    DWORD bytes;
    OVERLAPPED overlapped{};
    struct Refusal {
        HANDLE handle;
        LPVOID input;
        DWORD inputSize;
        LPDWORD bytes;
        LPOVERLAPPED overlapped;
        DWORD error;
    };
    // In order: an overlapped request, no place for the byte count without an OVERLAPPED, a null
    // input with a nonzero size, a handle that is not a file, and a null handle.
    const Refusal refusals[] = {
        {device, &request, sizeof request, &bytes, &overlapped, ERROR_NOT_SUPPORTED},
        {device, &request, sizeof request, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {device, nullptr, sizeof request, &bytes, nullptr, ERROR_NOACCESS},
        {event, &request, sizeof request, &bytes, nullptr, ERROR_INVALID_HANDLE},
        {nullptr, &request, sizeof request, &bytes, nullptr, ERROR_INVALID_HANDLE},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(DeviceIoControl(r.handle, plat::test::IOCTL_TEST_REPLY, r.input, r.inputSize, nullptr, 0,
                                     r.bytes, r.overlapped));
        EXPECT_EQ(GetLastError(), r.error);
    }
    // The create from OpenDevice is the sole request seen, so none of the refusals got as far as
    // the driver.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE}));
    CloseHandle(event);
    CloseHandle(device);
}

TEST_F(FileApiTest, RequestsOfAThirtyTwoBitProcessSayWhereTheyComeFrom) {
    for (bool is32Bit : {false, true}) {
        UserProcess app(is32Bit ? "app32" : "app64", is32Bit);
        auto in = app.Enter();
        HANDLE device = OpenDevice();
        plat::test::ReplyRequest request{STATUS_SUCCESS, 0};
        DWORD bytes;
        // Drops the create, so that seen_[0] is the control request.
        seen_.clear();
        ASSERT_TRUE(DeviceIoControl(device, plat::test::IOCTL_TEST_REPLY, &request, sizeof request, nullptr,
                                    0, &bytes, nullptr));
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].is32Bit, is32Bit);
        EXPECT_EQ(seen_[0].processId, app.Id());
        CloseHandle(device);
    }
}

TEST_F(FileApiTest, EndingTheProcessClosesItsHandlesInIt) {
    UserProcess app("app");
    {
        // Entered in an inner block, so the test has left the process before it is ended.
        auto in = app.Enter();
        ASSERT_NE(OpenDevice(), INVALID_HANDLE_VALUE);
        ASSERT_NE(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
        ASSERT_NE(CreateSemaphoreA(nullptr, 0, 1, nullptr), nullptr);
    }
    EXPECT_EQ(app.HandleCount(), 3u);
    seen_.clear();
    app.End();
    // Three handles are closed, but events and semaphores have no driver behind them, so just the
    // device's pair appears. It carries the app's process id although the test ended the process
    // from outside.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    for (const plat::test::SeenRequest& s : seen_) EXPECT_EQ(s.processId, app.Id());
    EXPECT_EQ(app.HandleCount(), 0u);
    // An ended process can still be entered here, but it takes no new handles.
    auto in = app.Enter();
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
}

// A child made with inheritance finds the parent's inheritable handles at the same values; the file's
// clean-up comes with the last handle, in the process that closes it.
TEST_F(FileApiTest, AChildInheritsOnlyTheHandlesMarkedForIt) {
    UserProcess parent("parent");
    // The three ways to a handle: kept is inheritable from its creation, marked becomes so
    // afterwards, and plain stays private to the parent.
    HANDLE kept = nullptr;
    HANDLE marked = nullptr;
    HANDLE plain = nullptr;
    {
        auto in = parent.Enter();
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        kept = CreateFileA("\\\\.\\Win32Test", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
        marked = OpenDevice();
        plain = OpenDevice();
        ASSERT_NE(kept, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetHandleInformation(marked, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
        // A mask other than the inherit flag is refused.
        EXPECT_FALSE(SetHandleInformation(marked, 0x2, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Made after marked has its flag, so the child starts with two handles, kept and marked.
    UserProcess child("child", false, &parent);
    EXPECT_EQ(child.HandleCount(), 2u);
    auto in = child.Enter();
    plat::test::ReplyRequest request{STATUS_SUCCESS, 0};
    DWORD bytes = 0;
    // The inherited handle keeps its access: read only.
    EXPECT_FALSE(DeviceIoControl(kept, plat::test::IOCTL_TEST_WRITE, &request, sizeof request, nullptr, 0,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeviceIoControl(marked, plat::test::IOCTL_TEST_WRITE, &request, sizeof request, nullptr, 0,
                                &bytes, nullptr));
    // This value was not inherited, so it names nothing in the child.
    EXPECT_FALSE(CloseHandle(plain));
    seen_.clear();
    parent.End();  // the child's copies keep both files open
    // The parent closes three handles, but only plain was the last one on its file, so one pair
    // arrives.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    seen_.clear();
    ASSERT_TRUE(CloseHandle(kept));
    ASSERT_TRUE(CloseHandle(marked));
    // Now the child closes the last handles of two files, one after the other, and the requests
    // run in its process.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    for (const plat::test::SeenRequest& s : seen_) EXPECT_EQ(s.processId, child.Id());
}

// Copies into another process through a process handle: the source's access, or less, never more.
TEST_F(FileApiTest, DuplicateHandleCopiesWithTheSameOrLessAccess) {
    UserProcess from("from");
    UserProcess to("to");
    HANDLE toProcess = nullptr;
    // Puts a handle to the target process into the source's table, since DuplicateHandle names its
    // target by handle and the calls below run in the source.
    ASSERT_EQ(plat::ObInsertHandle(from.Process(), to.Process(), GENERIC_ALL, false, &toProcess),
              STATUS_SUCCESS);
    auto in = from.Enter();
    HANDLE device = OpenDevice(GENERIC_READ | GENERIC_WRITE);
    HANDLE readOnly = OpenDevice(GENERIC_READ);
    HANDLE same = nullptr;
    HANDLE less = nullptr;
    HANDLE more = nullptr;
    // With DUPLICATE_SAME_ACCESS the access argument is ignored, so 0 here still copies both read
    // and write.
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), device, toProcess, &same, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), device, toProcess, &less, FILE_GENERIC_READ, FALSE, 0));
    // The source handle was opened for reading, and a copy cannot gain the write access it lacks.
    EXPECT_FALSE(
        DuplicateHandle(GetCurrentProcess(), readOnly, toProcess, &more, FILE_GENERIC_WRITE, FALSE, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), device, toProcess, &more, 0, FALSE, 0x1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A device handle stands where the target process belongs, so there is no table to copy into.
    EXPECT_FALSE(
        DuplicateHandle(GetCurrentProcess(), device, device, &more, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // The three refused copies must leave no handle behind in the target.
    EXPECT_EQ(to.HandleCount(), 2u);
    // The copied values have meaning in the target's table alone, so the test enters that process
    // to use them. The write code then tells the two apart: same may send it, less may not.
    auto there = to.Enter();
    plat::test::ReplyRequest request{STATUS_SUCCESS, 0};
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(same, plat::test::IOCTL_TEST_WRITE, &request, sizeof request, nullptr, 0,
                                &bytes, nullptr));
    EXPECT_FALSE(DeviceIoControl(less, plat::test::IOCTL_TEST_WRITE, &request, sizeof request, nullptr, 0,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Two fallbacks of the translation. A status of the form 0xC007xxxx wraps a Win32 code in its low
// 16 bits, so 0xC00700AA gives back 0xAA, ERROR_BUSY. A status with no translation yields
// ERROR_MR_MID_NOT_FOUND.
TEST(StatusErrorTest, StatusesWithoutACodeOfTheirOwn) {
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_SUCCESS), ERROR_SUCCESS);
    EXPECT_EQ(RtlNtStatusToDosError(MakeStatus(0xC0070000 | ERROR_BUSY)),
              ERROR_BUSY);  // carries a Win32 code
    EXPECT_EQ(RtlNtStatusToDosError(MakeStatus(0xC00000FF)), ERROR_MR_MID_NOT_FOUND);
}

}  // namespace
